// Input buttons and their press and release commands, the user-command builder
// (keys, mouse, joystick), the packet pacing and the client-to-server message.
//
// [SECTION] buttons: CL_ButtonDown CL_ButtonUp CL_ButtonFraction
// [SECTION] mouse and joystick: CL_HandleMouseMove CL_JoystickEvent
// [SECTION] building: CL_BuildUserCommand
// [SECTION] sending: CL_WriteClientPacket CL_SendUserCommands CL_SendPacketNow
// [SECTION] commands and cvars: CL_InitInputCommands CL_ShutdownInputCommands
#include "client/cl_local.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Turns key, mouse and joystick input into user commands and sends them to the server. Press and
// release commands record in these buttons how long they were held; CL_BuildUserCommand converts
// that time into movement and view angles and stores the result in the cl.cmds ring.
// CL_SendUserCommands builds first and then asks the pacing whether a packet may go, so commands
// held back travel with a later packet. The file's state is in the record named in, and
// CL_InitInputCommands must run before the rest because it fills the cvar pointers.
struct InputButton {
    int down[2];   // keys holding it; 0 free, -1 held from the console
    // Start of the held time not yet counted; CL_ButtonFraction moves it forward while the button
    // stays down.
    int downtime;
    int msec;
    int active;
    // Remembers a press that was released before the next command was built, so a quick tap still
    // reaches the server.
    int wasPressed;
};

enum : int {
    IN_MOVEUP, IN_MOVEDOWN, IN_LEFT, IN_RIGHT, IN_FORWARD, IN_BACK, IN_LOOKUP, IN_LOOKDOWN,
    IN_STRAFE, IN_MOVELEFT, IN_MOVERIGHT, IN_SPEED, IN_MOVEMENT_COUNT,
};
constexpr int ACTION_BUTTONS = 16;

static struct {
    InputButton movement[IN_MOVEMENT_COUNT];
    InputButton actions[ACTION_BUTTONS];
    int         mouseLook;
    int         frameMsec;
    int         oldFrameTime;
} in;

static ConsoleVariable *cl_nodelta, *cl_debugMove, *cl_showSend, *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey,
    *cl_maxpackets, *cl_packetdup, *cl_run, *cl_sensitivity, *cl_mouseAccel, *cl_freelook, *cl_mouseAccelStyle,
    *cl_mouseAccelOffset, *cl_showMouseRate, *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter;

// [SECTION] buttons

static void CL_ButtonDown(InputButton *b) {
    const char *c = Cmd_Argument(1);
    // Bindings pass the key number, a typed command passes nothing and counts as key -1. A
    // repeated press of a key already listed changes nothing.
    int k = c[0] ? atoi(c) : -1;
    if (k == b->down[0] || k == b->down[1])
        return;
    if (!b->down[0])
        b->down[0] = k;
    else if (!b->down[1])
        b->down[1] = k;
    else {
        Com_Print("Three keys down for a button!\n");
        return;
    }
    // A second key on a held button leaves downtime alone, so the time is not counted twice.
    if (b->active)
        return;
    b->downtime = atoi(Cmd_Argument(2));
    b->active = 1;
    b->wasPressed = 1;
}

static void CL_ButtonUp(InputButton *b) {
    const char *c = Cmd_Argument(1);
    // A release without a key number clears both holders at once and adds no held time.
    if (!c[0]) {
        b->down[0] = b->down[1] = 0;
        b->active = 0;
        return;
    }
    int k = atoi(c);
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;
    // The button stays active until the last key holding it is released.
    if (b->down[0] || b->down[1])
        return;
    b->active = 0;
    int uptime = atoi(Cmd_Argument(2));
    // Without a release time, half a frame is assumed.
    if (uptime)
        b->msec += uptime - b->downtime;
    else
        b->msec += (int)((unsigned)in.frameMsec / 2);
}

static float CL_ButtonFraction(InputButton *b) {
    // Reading consumes the stored time, so a button may be read once per command. With a 16 ms
    // frame, a key pressed 4 ms before com_frameTime gives 4 / 16 = 0.25, and from then on a whole
    // frame gives 1.
    int msec = b->msec;
    b->msec = 0;
    if (b->active) {
        // A press without a time stamp uses the whole clock value, which the clamp below normally
        // turns into a full frame.
        if (!b->downtime)
            msec = com_frameTime;
        else
            msec += com_frameTime - b->downtime;
        b->downtime = com_frameTime;
    }
    float fraction = (float)msec / (float)(in.frameMsec ? in.frameMsec : 1);
    return fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction;
}

static float CL_Fraction(int button) { return CL_ButtonFraction(&in.movement[button]); }

// [SECTION] mouse and joystick

void CL_HandleMouseMove(int dx, int dy) {
    if (Key_GetCatcherMask() & KEYCATCH_UI) {
        CL_UIMouseEvent(dx, dy);
    } else if (Key_GetCatcherMask() & KEYCATCH_CGAME) {
        CL_CGameMouseEvent(dx, dy);
    } else {
        // Movement adds up in the current slot until CL_MouseMove takes it, so several events
        // within a frame are kept.
        cl.mouseDx[cl.mouseIndex] += dx;
        cl.mouseDy[cl.mouseIndex] += dy;
    }
}

void CL_JoystickEvent(int axis, int value) {
    // The unsigned cast turns a negative axis into a huge number, so one comparison rejects both
    // ends of the range 0 to 5.
    if ((unsigned)axis > 5)
        Com_Error(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
    cl.joystickAxis[axis] = value;
}

// [SECTION] building

static void CL_KeyMove(UserCommand *cmd) {
    int amount;
    // The speed key inverts cl_run. With cl_run 1 and the key up, 1 and 0 differ and the amount is
    // 127; holding the key makes them equal and gives 64 with the walking bit.
    if (cl_run->integer == in.movement[IN_SPEED].active) {
        cmd->buttons |= 16;
        amount = 64;
    } else {
        cmd->buttons &= ~16;
        amount = 127;
    }
    float m = (float)amount;
    int side = 0;
    // Left and right move sideways here while strafe is held; otherwise CL_BuildUserCommand has
    // already spent them on turning. The two conditions exclude each other, so the fractions are
    // read once.
    if (in.movement[IN_STRAFE].active)
        side = (int)((float)(int)(m * CL_Fraction(IN_RIGHT)) - m * CL_Fraction(IN_LEFT));
    side = (int)((float)(int)((float)side + m * CL_Fraction(IN_MOVERIGHT)) - m * CL_Fraction(IN_MOVELEFT));
    int up = (int)((float)(int)(m * CL_Fraction(IN_MOVEUP)) - m * CL_Fraction(IN_MOVEDOWN));
    int forward = (int)((float)(int)(m * CL_Fraction(IN_FORWARD)) - m * CL_Fraction(IN_BACK));
    cl.keyForward = (float)forward;
    cl.keySide = (float)side;
    // These are assignments, so this function has to run before the mouse and joystick code, which
    // adds to the same fields.
    cmd->forwardmove = (int8_t)Y_ClampSignedByte(forward);
    cmd->rightmove = (int8_t)Y_ClampSignedByte(side);
    cmd->upmove = (int8_t)Y_ClampSignedByte(up);
}

static void CL_MouseMove(UserCommand *cmd) {
    float mx, my;
    if (m_filter->integer) {
        mx = (float)(cl.mouseDx[0] + cl.mouseDx[1]) * 0.5f;
        my = (float)(cl.mouseDy[0] + cl.mouseDy[1]) * 0.5f;
    } else {
        mx = (float)cl.mouseDx[cl.mouseIndex];
        my = (float)cl.mouseDy[cl.mouseIndex];
    }
    // Switches slots and clears the new one, leaving this frame's movement for m_filter to average
    // next time. It precedes the early return so that the slots rotate while the mouse rests.
    cl.mouseIndex ^= 1;
    cl.mouseDx[cl.mouseIndex] = 0;
    cl.mouseDy[cl.mouseIndex] = 0;
    if (mx == 0.0f && my == 0.0f)
        return;
    float frameMsec = (float)in.frameMsec;
    if (!cl_mouseAccel->value) {
        mx *= cl_sensitivity->value;
        my *= cl_sensitivity->value;
    } else if (!cl_mouseAccelStyle->integer) {
        // The distance per millisecond raises the sensitivity. A move of (30, 40) in 10 ms has
        // rate 5; with sensitivity 5 and acceleration 1 the factor is 10. frameMsec is at least 1
        // here.
        float rate = (float)(sqrt((double)mx * mx + (double)my * my) / frameMsec);
        float a = cl_sensitivity->value + rate * cl_mouseAccel->value;
        mx *= a;
        my *= a;
        if (cl_showMouseRate->integer)
            Com_Print("rate: %f, accelSensitivity: %f\n", rate, a);
    } else {
        // This style accelerates the axes separately. With offset 5, exponent 2 and 100 counts in
        // 10 ms, the rate is 10, the power is (10 / 5)^2 = 4, and 100 + 4 * 5 = 120 is then scaled
        // by sensitivity. The lower limit keeps the divisor above 0.
        float o = cl_mouseAccelOffset->value < 0.001f ? 0.001f : cl_mouseAccelOffset->value;
        float rx = fabsf(mx) / frameMsec, ry = fabsf(my) / frameMsec;
        float px = (float)pow(rx / o, cl_mouseAccel->value), py = (float)pow(ry / o, cl_mouseAccel->value);
        mx = (mx + (mx < 0 ? -px : px) * o) * cl_sensitivity->value;
        my = (my + (my < 0 ? -py : py) * o) * cl_sensitivity->value;
        if (cl_showMouseRate->integer)
            Com_Print("ratex: %f, ratey: %f, powx: %f, powy: %f\n", rx, ry, px, py);
    }
    mx *= cl.cgameSensitivity;
    my *= cl.cgameSensitivity;
    bool strafe = in.movement[IN_STRAFE].active;
    if (strafe)
        cmd->rightmove = (int8_t)Y_ClampSignedByte((int)((float)cmd->rightmove + m_side->value * mx));
    else
        cl.viewangles[1] -= m_yaw->value * mx;
    if ((in.mouseLook || cl_freelook->integer) && !strafe)
        cl.viewangles[0] += m_pitch->value * my;
    else
        cmd->forwardmove = (int8_t)Y_ClampSignedByte((int)((float)cmd->forwardmove - m_forward->value * my));
}

static void CL_JoystickMove(UserCommand *cmd) {
    float a = (float)cls.frametime * 0.001f;
    if (in.movement[IN_SPEED].active)
        a *= cl_anglespeedkey->value;
    if (!in.movement[IN_STRAFE].active)
        cl.viewangles[1] += (float)cl.joystickAxis[0] * cl_yawspeed->value * a;
    else
        cmd->rightmove = (int8_t)Y_ClampSignedByte(cmd->rightmove + cl.joystickAxis[0]);
    // The joystick changes pitch while +mlook is held; unlike the mouse it ignores cl_freelook.
    if (in.mouseLook)
        cl.viewangles[0] += (float)cl.joystickAxis[1] * cl_pitchspeed->value * a;
    else
        cmd->forwardmove = (int8_t)Y_ClampSignedByte(cmd->forwardmove + cl.joystickAxis[1]);
    cmd->upmove = (int8_t)Y_ClampSignedByte(cmd->upmove + cl.joystickAxis[2]);
}

void CL_BuildUserCommand(void) {
    // The unsigned difference turns a clock that stepped back into a huge value, which is limited
    // to 200; 0 becomes 1 because frameMsec is used as a divisor.
    unsigned difference = (unsigned)(com_frameTime - in.oldFrameTime);
    in.frameMsec = difference == 0 ? 1 : difference > 200 ? 200 : (int)difference;
    in.oldFrameTime = com_frameTime;

    cl.cmdNumber++;
    UserCommand *cmd = &cl.cmds[cl.cmdNumber & CMD_MASK];
    // The slot still holds an old command from an earlier lap of the ring, and the code below sets
    // bits in it and adds to it.
    memset(cmd, 0, sizeof(*cmd));
    float oldPitch = cl.viewangles[0], oldYaw = cl.viewangles[1];

    float s = (float)cls.frametime * 0.001f;
    if (in.movement[IN_SPEED].active)
        s *= cl_anglespeedkey->value;
    if (!in.movement[IN_STRAFE].active) {
        cl.viewangles[1] -= cl_yawspeed->value * s * CL_Fraction(IN_RIGHT);
        cl.viewangles[1] += cl_yawspeed->value * s * CL_Fraction(IN_LEFT);
    }
    cl.viewangles[0] -= cl_pitchspeed->value * s * CL_Fraction(IN_LOOKUP);
    cl.viewangles[0] += cl_pitchspeed->value * s * CL_Fraction(IN_LOOKDOWN);

    for (int i = 0; i < ACTION_BUTTONS; i++) {
        if (in.actions[i].active || in.actions[i].wasPressed)
            cmd->buttons |= 1 << i;
        in.actions[i].wasPressed = 0;
    }
    if (Key_GetCatcherMask())
        cmd->buttons |= 2;
    else if (key_downCount > 0)
        cmd->buttons |= 2048;

    CL_KeyMove(cmd);
    CL_MouseMove(cmd);
    CL_JoystickMove(cmd);

    // Limits the pitch change of one command to 90 degrees, after keys, mouse and joystick have
    // had their say.
    if (cl.viewangles[0] - oldPitch > 90.0f)
        cl.viewangles[0] = oldPitch + 90.0f;
    else if (oldPitch - cl.viewangles[0] > 90.0f)
        cl.viewangles[0] = oldPitch - 90.0f;

    if (cl_debugMove->integer == 1)
        SCR_DebugGraph(fabsf(cl.viewangles[1] - oldYaw));
    else if (cl_debugMove->integer == 2)
        SCR_DebugGraph(fabsf(cl.viewangles[0] - oldPitch));

    cmd->serverTime = cl.serverTime;
    // Angles go out as 16 bits with 65536 to the turn: 90 degrees is 16384, and -90 wraps to 49152
    // through the mask.
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = (int)(cl.viewangles[i] * 182.04445f) & 65535;
    cmd->weapon = (uint8_t)cl.cgameUserCmdValue;
}

// [SECTION] sending

void CL_WriteClientPacket(void) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_UseHuffman(&msg);
    MSG_WriteLong(&msg, cl.serverId);
    MSG_WriteLong(&msg, clc.serverMessageSequence);
    MSG_WriteLong(&msg, clc.serverCommandSequence);
    // Reliable commands are repeated in successive packets until acknowledged. Comparing the
    // difference with 0 keeps the order right when the sequence numbers wrap.
    for (int i = clc.reliableAcknowledge + 1; i - clc.reliableSequence <= 0; i++) {
        MSG_WriteByte(&msg, clc_clientCommand);
        MSG_WriteLong(&msg, i);
        MSG_WriteString(&msg, clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }

    // Reaches back past cl_packetdup packets so their commands are sent again in case they were
    // lost. With outgoing sequence 100 and a value of 1, packet 98 is the base; if it ended at
    // command 40 and the newest is 44, commands 41 to 44 are sent.
    int oldPacket = (clc.netchan.outgoingSequence - 1 - cl_packetdup->integer) & PACKET_MASK;
    int count = cl.cmdNumber - cl.outPackets[oldPacket].cmdNumber;
    if (count > MAX_PACKET_USERCMDS) {
        count = MAX_PACKET_USERCMDS;
        Com_Print("MAX_PACKET_USERCMDS\n");
    }
    int serverTime = 0;
    if (count >= 1) {
        if (cl_showSend->integer)
            Com_Print("(%i)", count);
        bool delta = cl.snap.valid && !cl_nodelta->integer && !clc.demoWaiting &&
                     clc.serverMessageSequence == cl.snap.messageNum;
        MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
        MSG_WriteByte(&msg, count);
        int key = clc.checksumFeed ^ clc.serverMessageSequence ^
                  MSG_HashKey(clc.serverCommands[clc.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)], 32);
        static const UserCommand nullCmd = {};
        // Commands go out oldest first. The first is encoded against an empty command and the
        // later ones against their predecessor, so the packet can be decoded without an earlier
        // one.
        const UserCommand *old = &nullCmd;
        for (int i = 0; i < count; i++) {
            const UserCommand *cmd = &cl.cmds[(cl.cmdNumber - count + i + 1) & CMD_MASK];
            MSG_WriteDeltaUsercmdKey(&msg, key, old, cmd);
            old = cmd;
        }
        serverTime = old->serverTime;
    }
    // Recorded under this packet's own sequence number; later calls look here for the send time
    // and for the last command it carried.
    OutPacket *packet = &cl.outPackets[clc.netchan.outgoingSequence & PACKET_MASK];
    packet->realtime = cls.realtime;
    packet->serverTime = serverTime;
    packet->cmdNumber = cl.cmdNumber;
    clc.lastPacketSentTime = cls.realtime;
    if (cl_showSend->integer)
        Com_Print("%i ", msg.cursize);
    CL_Netchan_Transmit(&clc.netchan, &msg);
}

static bool CL_ReadyToSendPacket(void) {
    if (clc.demoPlaying || cls.state == CA_CINEMATIC)
        return false;
    // A download limits packets to one per 50 ms and then still goes through the checks below,
    // whereas the connecting states send once a second.
    if (clc.downloadFile) {
        if (cls.realtime - clc.lastPacketSentTime < 50)
            return false;
    } else if (cls.state == CA_CONNECTED || cls.state == CA_LOADING) {
        if (cls.realtime - clc.lastPacketSentTime < 1000)
            return false;
        return true;
    }
    if (NET_IsLoopbackAdr(&clc.netchan.remoteAddress))
        return true;
    if (Cvar_IntegerValue("cl_lanForcePackets") && clc.netchan.isLANAddress)
        return true;
    int oldPacket = (clc.netchan.outgoingSequence - 1) & PACKET_MASK;
    int delta = cls.realtime - cl.outPackets[oldPacket].realtime;
    // 125 packets a second means 8 ms between them. The cvar's lower limit of 15 keeps this
    // division away from 0.
    return delta >= 1000 / cl_maxpackets->integer;
}

void CL_SendUserCommands(void) {
    if (cls.state < CA_CONNECTED)
        return;
    if (com_sv_running && com_sv_running->integer && Cvar_IntegerValue("sv_paused") && CL_IsPaused())
        return;
    if (cls.state == CA_PRIMED || cls.state == CA_ACTIVE || cls.state == CA_CINEMATIC)
        CL_BuildUserCommand();
    if (!CL_ReadyToSendPacket()) {
        if (cl_showSend->integer)
            Com_Print(". ");
        return;
    }
    CL_WriteClientPacket();
}

// Skips both the pacing and the building of a new command, so the packet carries what is already
// in the ring.
void CL_SendPacketNow(void) {
    if (clc.demoPlaying || cls.state == CA_CINEMATIC)
        return;
    CL_WriteClientPacket();
}

// [SECTION] commands and cvars

#define MOVEMENT_COMMANDS(X) \
    X(moveup, IN_MOVEUP) X(movedown, IN_MOVEDOWN) X(left, IN_LEFT) X(right, IN_RIGHT) X(forward, IN_FORWARD) \
    X(back, IN_BACK) X(lookup, IN_LOOKUP) X(lookdown, IN_LOOKDOWN) X(strafe, IN_STRAFE) \
    X(moveleft, IN_MOVELEFT) X(moveright, IN_MOVERIGHT) X(speed, IN_SPEED)
// The function pairs and the command table expand from the same list, so a new movement button
// needs a list entry and an enumerator.
#define BUTTON_FUNCTIONS(name, index) \
    static void IN_##name##Down(void) { CL_ButtonDown(&in.movement[index]); } \
    static void IN_##name##Up(void) { CL_ButtonUp(&in.movement[index]); }
MOVEMENT_COMMANDS(BUTTON_FUNCTIONS)
#undef BUTTON_FUNCTIONS

#define ACTION_FUNCTIONS(n) \
    static void IN_Button##n##Down(void) { CL_ButtonDown(&in.actions[n]); } \
    static void IN_Button##n##Up(void) { CL_ButtonUp(&in.actions[n]); }
ACTION_FUNCTIONS(0) ACTION_FUNCTIONS(1) ACTION_FUNCTIONS(2) ACTION_FUNCTIONS(3) ACTION_FUNCTIONS(4)
ACTION_FUNCTIONS(5) ACTION_FUNCTIONS(6) ACTION_FUNCTIONS(7) ACTION_FUNCTIONS(8) ACTION_FUNCTIONS(9)
ACTION_FUNCTIONS(10) ACTION_FUNCTIONS(11) ACTION_FUNCTIONS(12) ACTION_FUNCTIONS(13) ACTION_FUNCTIONS(14)
ACTION_FUNCTIONS(15)
#undef ACTION_FUNCTIONS

static void IN_CenterView(void) { cl.viewangles[0] = -(float)cl.snap.ps.delta_angles[0] * 360.0f / 65536.0f; }
static void IN_MLookDown(void) { in.mouseLook = 1; }
static void IN_MLookUp(void) {
    in.mouseLook = 0;
    // Without free look, releasing the key levels the view: the pitch is set to cancel the
    // server's delta angle.
    if (!cl_freelook->integer)
        IN_CenterView();
}

struct InputCommand {
    const char     *name;
    CommandFunction function;
};
// +attack and +button0 share one InputButton, so keys bound to either count toward its two
// holders.
static const InputCommand in_commands[] = {
#define BUTTON_ENTRIES(name, index) {"+" #name, IN_##name##Down}, {"-" #name, IN_##name##Up},
    MOVEMENT_COMMANDS(BUTTON_ENTRIES)
#undef BUTTON_ENTRIES
    {"+attack", IN_Button0Down}, {"-attack", IN_Button0Up},
#define ACTION_ENTRIES(n) {"+button" #n, IN_Button##n##Down}, {"-button" #n, IN_Button##n##Up},
    ACTION_ENTRIES(0) ACTION_ENTRIES(1) ACTION_ENTRIES(2) ACTION_ENTRIES(3) ACTION_ENTRIES(4) ACTION_ENTRIES(5)
    ACTION_ENTRIES(6) ACTION_ENTRIES(7) ACTION_ENTRIES(8) ACTION_ENTRIES(9) ACTION_ENTRIES(10) ACTION_ENTRIES(11)
    ACTION_ENTRIES(12) ACTION_ENTRIES(13) ACTION_ENTRIES(14) ACTION_ENTRIES(15)
#undef ACTION_ENTRIES
    {"+mlook", IN_MLookDown}, {"-mlook", IN_MLookUp}, {"centerview", IN_CenterView},
};

void CL_InitInputCommands(void) {
    memset(&in, 0, sizeof(in));
    for (const InputCommand &c : in_commands)
        Cmd_AddCommand(c.name, c.function);
    const uint32_t A = CVAR_ARCHIVE, N = CVAR_ARCHIVE_ND;
    cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
    cl_debugMove = Cvar_Get("cl_debugMove", "0", 0);
    cl_showSend = Cvar_Get("cl_showSend", "0", CVAR_TEMP);
    cl_yawspeed = Cvar_Get("cl_yawspeed", "140", A | N);
    cl_pitchspeed = Cvar_Get("cl_pitchspeed", "140", A | N);
    cl_anglespeedkey = Cvar_Get("cl_anglespeedkey", "1.5", 0);
    cl_maxpackets = Cvar_Get("cl_maxpackets", "125", A);
    Cvar_SetValidation(cl_maxpackets, "15", "125", CV_INTEGER);
    cl_packetdup = Cvar_Get("cl_packetdup", "1", A | N);
    Cvar_SetValidation(cl_packetdup, "0", "5", CV_INTEGER);
    cl_run = Cvar_Get("cl_run", "1", A | N);
    cl_sensitivity = Cvar_Get("sensitivity", "5", A);
    cl_mouseAccel = Cvar_Get("cl_mouseAccel", "0", A | N);
    cl_freelook = Cvar_Get("cl_freelook", "1", A | N);
    cl_mouseAccelStyle = Cvar_Get("cl_mouseAccelStyle", "0", A | N);
    cl_mouseAccelOffset = Cvar_Get("cl_mouseAccelOffset", "5", A | N);
    Cvar_SetValidation(cl_mouseAccelOffset, "0.001", "50000", CV_FLOAT);
    cl_showMouseRate = Cvar_Get("cl_showmouserate", "0", 0);
    m_pitch = Cvar_Get("m_pitch", "0.022", A | N);
    m_yaw = Cvar_Get("m_yaw", "0.022", A | N);
    m_forward = Cvar_Get("m_forward", "0.25", A | N);
    m_side = Cvar_Get("m_side", "0.25", A | N);
    m_filter = Cvar_Get("m_filter", "0", A | N);
}

// Walks the table used for registration, so the two lists cannot drift apart.
void CL_ShutdownInputCommands(void) {
    for (const InputCommand &c : in_commands)
        Cmd_RemoveCommand(c.name);
}
