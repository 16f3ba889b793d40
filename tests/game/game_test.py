#!/usr/bin/env python3
"""The whole engine as one game (the Windows programs under Wine): the program hosts the generated map
with the test game, cgame and UI modules as a listen server, and then, as a second
case, runs as a dedicated server while a second start of it connects as a client
over UDP on 127.0.0.1. Each client must reach the active state, draw the world from
the player's eye (a screenshot: room A's red floor and its ceiling are in it; room
B's green floor, in an area no portal joins to A, is not), start its sound (under
Wine DirectSound, mixing a tone into Wine's output, captured through ALSA's file
plugin), and quit cleanly; the dedicated server is told to quit over the remote
console. The listen client also records a demo, plays it back through the cgame (a
second screenshot, from the playback at the snapshot of the first, must match it)
and quits when it ends.

usage: game_test.py PROGRAM EMULATOR|"" PACK
Keeps the folder of a failed case (its path is printed) for a look at the screenshot."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import serverready  # noqa: E402

TIMEOUT = 150
PORT = 28000 + os.getpid() % 900
ALSA_CONF = """pcm.!default { type plug slave { pcm "capfile" format S16_LE rate 44100 channels 2 } }
pcm.capfile { type file slave.pcm "nullsink" file { @func getenv vars [ ALSA_CAPTURE_FILE ] default "capture.wav" } format "wav" }
pcm.nullsink { type null }
"""
COMMON = ["+set", "r_mode", "3", "+set", "r_fullscreen", "0", "+set", "vm_game", "2",
          "+set", "vm_cgame", "2", "+set", "vm_ui", "2", "+set", "con_timestamp", "0", "+set", "rconPassword", "k4test",
          # the other tests' windows on the display may take the focus
          "+set", "s_muteWhenUnfocused", "0"]


def install(folder, program, pack):
    os.makedirs(os.path.join(folder, "tolvak"))
    os.makedirs(os.path.join(folder, "basek4"))
    with open(os.path.join(folder, "basek4", "default.cfg"), "w") as cfg:
        cfg.write("// test installation\n")
    shutil.copy2(pack, os.path.join(folder, "tolvak", "zgame.pk3"))
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    return copy


def read_tga(path):
    data = open(path, "rb").read()
    width, height, bits, desc = struct.unpack("<HHBB", data[12:18])
    if data[2] != 2 or bits != 24:
        raise ValueError("unexpected TGA kind %d/%d" % (data[2], bits))
    return width, height, data[18 + data[0]:18 + data[0] + width * height * 3]


def check_picture(folder, failures, name="game"):
    path = os.path.join(folder, "tolvak", "screenshots", name + ".tga")
    if not os.path.exists(path):
        failures.append("no screenshot " + name)
        return
    width, height, pixels = read_tga(path)
    if (width, height) != (640, 480):
        failures.append("screenshot size %dx%d" % (width, height))
    # Pixels are blue, green, red.
    samples = [pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3 * 7)]
    black = sum(1 for b, g, r in samples if r + g + b < 24)
    red = sum(1 for b, g, r in samples if r > 200 and g < 60 and b < 60)
    green = sum(1 for b, g, r in samples if g > 200 and r < 60 and b < 60)
    grid = sum(1 for b, g, r in samples if min(r, g, b) > 150)
    print("screenshot %s: %d samples, %d black, %d red, %d green, %d grid" % (
        name, len(samples), black, red, green, grid))
    if black > len(samples) // 2:
        failures.append("%s: the frame is mostly black" % name)
    # The player stands in room A: its red floor fills the lower part of the frame
    # and the grid of its ceiling (the default image) the upper part.
    if red < len(samples) // 5:
        failures.append("%s: room A's red floor is not drawn" % name)
    if grid < len(samples) // 50:
        failures.append("%s: room A's ceiling is not drawn" % name)
    # No area portal joins room A to room B: the server's area mask hides B's floor.
    if green:
        failures.append("%s: room B's green floor is drawn through the area mask" % name)


def compare_pictures(folder, live, replay, failures):
    """The playback must show what the live view showed of the same snapshot. Rows of
    text that differ by design are left out: at the top the console's notify lines and
    the recording indicator (drawn only while a recording runs), at the foot the test
    cgame's HUD line (its frame rate)."""
    shots = [read_tga(os.path.join(folder, "tolvak", "screenshots", n + ".tga")) for n in (live, replay)]
    (w, h, a), (_, _, b) = shots
    if shots[0][:2] != shots[1][:2]:
        failures.append("%s and %s differ in size" % (live, replay))
        return
    first, last = 32, h - 64   # the rows are stored from the bottom up
    differing = sum(1 for i in range(first * w * 3, last * w * 3, 3)
                    if max(abs(a[i + k] - b[i + k]) for k in range(3)) > 8)
    print("%s against %s: %d of %d pixels differ" % (replay, live, differing, w * (last - first)))
    if differing:
        failures.append("the playback's screenshot differs from the live one of the same snapshot in %d pixels"
                        % differing)


def check_sound(output, capture, failures):
    if "Sound initialization successful." not in output:
        failures.append("the sound system did not start")
    if "Initializing DirectSound" not in output:
        return   # the native build's virtual device
    if not os.path.exists(capture) or os.path.getsize(capture) <= 44:
        failures.append("nothing reached the sound output")
        return
    data = open(capture, "rb").read()[44:]
    data = data[:len(data) // 2 * 2]
    peak = max((abs(v) for v in struct.unpack("<%dh" % (len(data) // 2), data)), default=0)
    print("sound capture: %d bytes, peak %d" % (len(data), peak))
    # The tone's peak is 16000 before the volume: the mixer's output is well above noise.
    if peak < 1000:
        failures.append("the tone was not mixed (peak %d)" % peak)


def run_client(emulator, program, folder, extra, action):
    env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(folder, "asound.conf"),
               ALSA_CAPTURE_FILE=os.path.join(folder, "capture.wav"))
    with open(env["ALSA_CONFIG_PATH"], "w") as f:
        f.write(ALSA_CONF)
    # One word an argument: Wine quotes a word with blanks, and a '+' inside quotes
    # starts no command line. The active state runs activeAction.
    command = ([emulator] if emulator else []) + [program] + COMMON + ["+set", "activeAction", action] + extra
    try:
        proc = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        output = proc.stdout.decode("latin-1").replace("\r\n", "\n")
        with open(os.path.join(folder, "out.txt"), "w") as f:
            f.write(output)   # the whole log of a kept case
        return output, proc.returncode
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode("latin-1").replace("\r\n", "\n"), None


def check_client(name, folder, output, status, failures):
    for line in ("CG init", "CG snap", "Wrote screenshots/game.tga", "----- Client Shutdown (Client quit) -----"):
        if line not in output:
            failures.append("%s: missing %r" % (name, line))
    if status != 0:
        failures.append("%s: exit status %s" % (name, status))
    if "Unpure client detected" in output:
        failures.append("%s: the pure server refused the client" % name)
    check_picture(folder, failures)
    check_sound(output, os.path.join(folder, "capture.wav"), failures)


def main():
    program, emulator, pack = sys.argv[1:4]
    root = tempfile.mkdtemp(prefix="vorn-game-")
    failures = []
    # A listen server: the client connects to its own server.
    folder = os.path.join(root, "listen")
    copy = install(folder, program, pack)
    # A recording, then its playback, which quits the client when it ends. The test
    # cgame draws one snapshot of the recording for a while (cgtest_freeze) for the
    # screenshot; in the playback it stops at the same snapshot and runs
    # cgtest_frozenAction, the playback's screenshot. The playback starts the sound
    # again, and with it the capture: the tone plays in both.
    action = ("wait 10; record game; play sound/game/tone.wav; wait 40; cgtest_freeze; wait 10; screenshot game; "
              "wait 2; cgtest_thaw; wait 40; stoprecord; set nextdemo quit; demo game")
    replay = "wait 10; screenshot replay; play sound/game/tone.wav"
    output, status = run_client(emulator, copy, folder, ["+set", "yg_logFrames", "0", "+set", "cgtest_frozenAction",
                                                         replay, "+map", "rgame"], action)
    case = []
    check_client("listen", folder, output, status, case)
    for line in ("yagame: begin 0", "recording to demos/game.", "Stopped demo recording."):
        if line not in output:
            case.append("listen: missing %r" % line)
    played = output[output.find("Stopped demo recording."):]
    if not os.path.exists(os.path.join(folder, "tolvak", "demos", "game.dm_68")):
        case.append("listen: no demo file")
    # The playback starts the cgame again and feeds it the recorded snapshots.
    elif "CG init" not in played or "CG snap" not in played[played.find("CG init"):]:
        case.append("listen: the playback gave the cgame no snapshot")
    if "CG frozen" not in played[played.find("CG init"):]:
        case.append("listen: the playback never reached the snapshot of the live screenshot")
    if "Wrote screenshots/replay.tga" not in played:
        case.append("listen: no screenshot of the playback")
    else:
        check_picture(folder, case, "replay")
        compare_pictures(folder, "game", "replay", case)
    if case:
        print(output[-3000:])
    failures += case

    # A dedicated server and a client over 127.0.0.1.
    sfolder, cfolder = os.path.join(root, "server"), os.path.join(root, "client")
    scopy, ccopy = install(sfolder, program, pack), install(cfolder, program, pack)
    slog = open(os.path.join(sfolder, "out.txt"), "wb")
    prefix = [emulator] if emulator else []
    server = subprocess.Popen(prefix + [scopy, "+set", "dedicated", "1", "+set", "logfile", "2", "+set", "net_port",
                                        str(PORT)] + COMMON + ["+map", "rgame"],
                              cwd=sfolder, stdin=subprocess.DEVNULL, stdout=slog, stderr=subprocess.STDOUT)
    if not serverready.wait_for_level(server, [os.path.join(sfolder, "out.txt"),
                                               os.path.join(sfolder, "tolvak", "yconsole.log")]):
        failures.append("the dedicated server did not start its level")
    # A remote client tells its server to quit and quits in the same frame, before the
    # server's disconnect drops what is left in the command buffer.
    output, status = run_client(emulator, ccopy, cfolder,
                                ["+set", "net_port", str(PORT + 1), "+connect", "127.0.0.1:%d" % PORT],
                                "wait 10; play sound/game/tone.wav; screenshot game; wait 60; rcon quit; quit")
    case = []
    check_client("remote", cfolder, output, status, case)
    try:
        sstatus = server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.terminate()
        sstatus = server.wait()
        case.append("the dedicated server did not quit on the remote console's command")
    slog.close()
    soutput = open(os.path.join(sfolder, "out.txt"), "rb").read().decode("latin-1").replace("\r\n", "\n")
    if "yagame: begin 0" not in soutput and "yagame: begin 0" not in open_log(sfolder):
        case.append("remote: the server's game module did not place the player")
    if sstatus != 0:
        case.append("the dedicated server's exit status %s" % sstatus)
    if case:
        print(output[-3000:])
        print("--- server\n" + (soutput + open_log(sfolder))[-2000:])
    failures += case

    for f in failures:
        print("FAILED: " + f)
    if failures:
        print("kept " + root)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("both cases reached the active state, drew the world, started their sound and quit; "
          "the listen client's demo played back")
    return 0


def open_log(folder):
    path = os.path.join(folder, "tolvak", "yconsole.log")
    return open(path, "rb").read().decode("latin-1") if os.path.exists(path) else ""


if __name__ == "__main__":
    sys.exit(main())
