// The probe as its own program over real UDP:
//   srvprobe HOST:PORT PROTOCOL SECONDS [DROPSIM] [--port N] [--name NAME] [--refusal]
//            [--download FILE]... [--rcon PASSWORD --restart DELAY...]
// Connects (retrying while the server starts) from UDP port N (default 27990) under
// NAME, fetches each FILE over the channel into the current folder before entering
// the game ("donedl" then asks for the gamestate again), has the server run
// "map_restart DELAY" through its remote console once active and follows each
// restart to its new server identity, then stays active for a while sending moves
// and one client command, disconnects, and prints its transcript ("probe: active"
// once it got there). With --refusal the first printed answer to the connection
// ends the run with "probe: refused: TEXT"; without, it is shown and the probe tries
// again (as after "Reconnecting, please wait").
// SECONDS bounds the whole run; DROPSIM loses that percentage of what arrives
// (net_dropsim).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "probe.h"

static Probe probe;

static void Receive(const NetAddress *from, msg_t *msg) { probe.Packet(from, msg); }

// One line for a text that may hold line ends.
static std::string OneLine(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

static bool Save(const std::string &name, const std::vector<uint8_t> &data) {
    size_t slash = name.find_last_of("/\\");
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: srvprobe HOST:PORT PROTOCOL SECONDS [DROPSIM] [--port N] [--name NAME] [--refusal] "
                        "[--download FILE]... [--rcon PASSWORD --restart DELAY...]\n");
        return 2;
    }
    const char *dropsim = "0", *port = "27990", *rcon = nullptr;
    std::vector<std::string> downloads;
    std::vector<int> restarts;
    bool expectRefusal = false;
    for (int i = 4; i < argc; i++) {
        std::string option = argv[i];
        bool value = i + 1 < argc;
        if (i == 4 && option.compare(0, 2, "--"))
            dropsim = argv[i];
        else if (option == "--port" && value)
            port = argv[++i];
        else if (option == "--name" && value)
            probe.userinfo = "\\name\\" + std::string(argv[++i]) + "\\rate\\25000\\snaps\\125";
        else if (option == "--refusal")
            expectRefusal = true;
        else if (option == "--download" && value)
            downloads.push_back(argv[++i]);
        else if (option == "--rcon" && value)
            rcon = argv[++i];
        else if (option == "--restart" && value)
            restarts.push_back(atoi(argv[++i]));
        else {
            fprintf(stderr, "probe: bad option %s\n", argv[i]);
            return 2;
        }
    }
    if (!restarts.empty() && !rcon) {
        fprintf(stderr, "probe: --restart needs --rcon\n");
        return 2;
    }
    StartEngine();
    Cvar_Set("net_port", port);
    Cvar_Set("net_enabled", "1");
    NET_Init();
    NET_SetPacketHandlers(Receive, Receive);
    Cvar_Set("net_dropsim", dropsim);
    if (!NET_StringToAdr(argv[1], &probe.server, NA_IP)) {
        fprintf(stderr, "probe: bad address %s\n", argv[1]);
        return 2;
    }
    probe.protocol = atoi(argv[2]);
    int until = Sys_ElapsedMilliseconds() + atoi(argv[3]) * 1000;
    int lastTry = -100000, lastMove = 0, lastAsk = -100000;
    size_t nextDownload = 0, nextRestart = 0, askedAt = 0;
    bool fetched = false, saidDone = false, asked = false, warmup = false, said = false, refused = false;
    int doneSequence = 0, doneHeard = 0, downloadAsked = 0;
    int gamestatesWanted = 1, restartFrom = -1, restartSnapshots = -1, saidAt = 0;
    bool ok = true;
    while (Sys_ElapsedMilliseconds() - until < 0) {
        if (said && probe.snapshots > saidAt + 80 && probe.reliableAcknowledge >= probe.reliableSequence)
            break;
        NET_Sleep(5, 0);
        int now = Sys_ElapsedMilliseconds();
        if (expectRefusal && (probe.state == PROBE_CHALLENGING || probe.state == PROBE_CONNECTING) &&
            !probe.printed.empty()) {
            printf("probe: refused: %s\n", OneLine(probe.printed.back()).c_str());
            refused = true;
            break;
        }
        if (probe.state == PROBE_IDLE || ((probe.state == PROBE_CHALLENGING || probe.state == PROBE_CONNECTING) &&
                                          now - lastTry > 1000)) {
            probe.state = PROBE_IDLE;
            probe.Connect();
            lastTry = now;
        }
        if (probe.state < PROBE_CONNECTED || probe.state == PROBE_GONE || now - lastMove < 8)
            continue;
        lastMove = now;

        // Before entering: the files, one after the other, then the gamestate again.
        bool entering = probe.state >= PROBE_PRIMED && probe.gamestates >= gamestatesWanted;
        if (entering && nextDownload < downloads.size()) {
            // A refusal or a first block that was lost is not sent again: ask again.
            if (probe.downloadName.empty() ||
                (!probe.downloadDone && !probe.downloadBlock && now - downloadAsked > 1500)) {
                probe.Download(downloads[nextDownload]);
                downloadAsked = now;
            } else if (probe.downloadDone) {
                const std::string &name = probe.downloadName;
                if (!probe.downloadRefusal.empty()) {
                    printf("probe: download %s refused: %s\n", name.c_str(), OneLine(probe.downloadRefusal).c_str());
                } else {
                    bool saved = Save(name, probe.downloadData);
                    printf("probe: downloaded %s %zu of %d bytes in %d blocks, %d resent or early%s\n", name.c_str(),
                           probe.downloadData.size(), probe.downloadSize, probe.downloadBlock, probe.downloadIgnored,
                           saved ? "" : " (not saved)");
                    fetched = true;
                }
                probe.downloadName.clear();
                nextDownload++;
            }
            probe.SendMove(0);
            continue;
        }
        if (entering && fetched && !saidDone) {
            probe.SendCommand("donedl");
            saidDone = true;
            doneSequence = probe.reliableSequence;
            gamestatesWanted = probe.gamestates + 1;
            probe.SendMove(0);
            continue;
        }
        if (probe.gamestates < gamestatesWanted) {
            // The server resends a lost gamestate only to a client that shows it has none.
            if (probe.reliableAcknowledge < doneSequence)
                doneHeard = now;
            else if (now - doneHeard > 1000)
                probe.serverId = -1;
            probe.SendMove(0);
            continue;
        }

        // Restarts through the remote console, asked again until the server shows it heard.
        if (probe.state == PROBE_ACTIVE && probe.snapshots > 20 && nextRestart < restarts.size()) {
            int delay = restarts[nextRestart];
            if (restartSnapshots < 0) {
                bool heard = false;
                for (size_t i = askedAt; asked && i < probe.serverCommands.size(); i++) {
                    const std::string &c = probe.serverCommands[i];
                    if (!c.compare(0, 5, "cs 5 ") && delay && !warmup) {
                        printf("probe: warm-up %s\n", c.c_str() + 5);
                        warmup = true;
                    }
                    heard = heard || !c.compare(0, 11, "map_restart");
                }
                if (heard && probe.serverId != restartFrom) {
                    restartSnapshots = probe.snapshots;
                } else if (!heard && !warmup && now - lastAsk > 1000) {
                    if (!asked) {
                        askedAt = probe.serverCommands.size();
                        restartFrom = probe.serverId;
                        asked = true;
                    }
                    NET_OutOfBandPrint(NS_CLIENT, &probe.server, "rcon %s map_restart %d", rcon, delay);
                    lastAsk = now;
                }
            } else if (probe.snapshots > restartSnapshots + 20) {
                printf("probe: restart %d: server %d -> %d, active with %d snapshots since\n", delay, restartFrom,
                       probe.serverId, probe.snapshots - restartSnapshots);
                nextRestart++;
                asked = warmup = false;
                restartSnapshots = -1;
                lastAsk = -100000;
            }
        }
        if (probe.state == PROBE_ACTIVE && probe.snapshots > 20 && !said && nextRestart == restarts.size()) {
            probe.SendCommand("yg_hello");
            said = true;
            saidAt = probe.snapshots;
        }
        probe.SendMove(probe.state >= PROBE_PRIMED ? 1 : 0);
    }
    if (probe.state == PROBE_ACTIVE)
        printf("probe: active\n");
    if (nextDownload < downloads.size() || nextRestart < restarts.size()) {
        printf("probe: ran out of time: %zu of %zu downloads, %zu of %zu restarts\n", nextDownload,
               downloads.size(), nextRestart, restarts.size());
        ok = false;
    }
    // Losing a fifth of what arrives, both copies of the command are lost in one run
    // of twenty-five; a dozen make that never.
    if (!refused)
        probe.Disconnect(atoi(dropsim) > 0 ? 12 : 2);
    NET_Sleep(50, 0);
    printf("%s", probe.Transcript().c_str());
    fflush(stdout);
    NET_Shutdown();
    return ok && !refused && probe.state == PROBE_GONE && probe.snapshots > 0 ? 0 : 1;
}
