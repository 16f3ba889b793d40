// RoQ videos as a pack could bring them: the input is written as a video file and
// played to its end on a driven clock, full-screen and as a looping surface video,
// drawn and uploaded after every step. The decoder must stay inside its buffers.
#include <stdint.h>
#include <string.h>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "filesystem/filesystem.h"
#include "platform/posix/sys_host.h"

namespace {
void NoStretchRaw(int, int, int, int, int, int, const uint8_t *, int, int) {}
void NoUpload(int, int, int, int, const uint8_t *, int, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size > 262144)
        return 0;
    re.DrawStretchRaw = NoStretchRaw;
    re.UploadCinematicFrame = NoUpload;
    FS_WriteFile("video/fuzz.roq", data, (int)size);
    Sys_HostDriveClock(1000);
    for (int flags : {(int)CIN_SILENT, CIN_SHADER | CIN_LOOP}) {
        int handle = -1;
        RaisesDrop([&] { handle = CIN_PlayCinematic("fuzz.roq", 0, 0, 640, 480, flags); });
        if (handle < 0)
            continue;
        for (int step = 0; step < 64; step++) {
            Sys_HostAdvanceClock(flags & CIN_SHADER ? 40 : 500);
            int status = CIN_STATUS_EOF;
            RaisesDrop([&] { status = CIN_AdvanceVideo(handle); });
            if (status == CIN_STATUS_EOF)
                break;
            CIN_DrawCinematic(handle);
            CIN_UploadVideoFrame(handle);
        }
        CIN_StopCinematic(handle);
    }
    CIN_CloseAllVideos();
    Sys_HostReleaseClock();
    return 0;
}
