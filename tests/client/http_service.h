// The local HTTP service of the download tests (http_server.py), started once per
// test program and stopped at its exit.
#pragma once

#if defined(CLIENT_HTTP_SERVER) && !defined(_WIN32)
int StartHttpService();   // its port, or 0 when it did not start
#endif
