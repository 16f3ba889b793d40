// The renderer's ARB programs: their texts (built with the cvar values written
// in), loading and binding, the blur kernels, GL enum names for messages, and
// the per-pixel dynamic-light pass.
//
// [SECTION] texts: R_ProgramText R_BlurKernel
// [SECTION] building and binding: R_BuildPrograms R_LoadProgram R_BindPrograms R_ShutdownPrograms
// [SECTION] names: R_GLEnumName
// [SECTION] light pass: RB_LightPass
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

namespace {

// GL names indexed by slot, created together by R_BuildPrograms and zeroed together by
// R_ShutdownPrograms. A nonzero first entry therefore stands for the whole set having been
// generated.
GLuint programs[PROGRAM_COUNT];
// Set after the last slot has loaded. Until then R_ProgramName gives 0 and RB_LightPass returns
// early, so a half-loaded set cannot be drawn with.
int    programsBuilt;
GLuint boundVertex, boundFragment;   // names bound now, 0 disabled

// Appends formatted text; the buffers are sized for the longest program.
struct TextBuffer {
    // The text is kept terminated, and used counts the characters before the terminator, so it
    // stays at or below size - 1.
    char *text;
    int   size, used;
};

// Text that does not fit is cut, and used then stops on the terminator. With size 10, used 8 and n
// 5 there is room for 2 bytes, so used grows by 1 to 9. Later calls find room for the terminator
// alone and add nothing.
void Add(TextBuffer *b, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = Y_vsnprintf(b->text + b->used, b->size - b->used, format, args);
    va_end(args);
    if (n > 0)
        b->used += n < b->size - b->used ? n : b->size - b->used - 1;
}

// Builds the vertex half of the light pass; fog is 0 for none, 1 for the eye inside the fog and 2
// for outside. Position invariance makes the depths equal those of fixed-function drawing, which
// RB_LightPass needs because it draws with the depth test set to equal. The texcoord outputs are
// the interface to LightFragmentProgram, so a change to one must be made in the other.
void LightVertexProgram(TextBuffer *b, bool linear, int fog) {
    Add(b, "!!ARBvp1.0 \nOPTION ARB_position_invariant; \nPARAM posEye = program.local[0]; \n");
    if (!linear)
        Add(b, "PARAM posLight = program.local[1]; \n");
    Add(b, "MOV result.texcoord[0], vertex.texcoord; \n");
    // A linear light passes the vertex position itself, because the nearest point on its segment
    // differs per fragment and cannot be interpolated. A point light passes the vector to the
    // light, which interpolates linearly.
    if (linear)
        Add(b, "MOV result.texcoord[1], vertex.position; \n");
    else
        Add(b, "SUB result.texcoord[1], posLight, vertex.position; \n");
    Add(b, "SUB result.texcoord[2], posEye, vertex.position; \nMOV result.texcoord[3], vertex.normal; \n");
    // Both fog coordinates are plane distances: a dot product with the position plus the plane's
    // w. st.x comes from the distance vector and st.y from the depth vector.
    if (fog) {
        Add(b, "PARAM fogDistanceVector = program.local[2]; \nPARAM fogDepthVector = program.local[3]; \n"
               "PARAM eyeT = program.local[4]; \nPARAM _01_32 = 0.03125; \nPARAM _30_32 = 0.93750; \n"
               "TEMP st, tmp; \n"
               "DP3 st.x, fogDistanceVector, vertex.position; \nADD st.x, st.x, fogDistanceVector.w; \n"
               "DP3 st.y, fogDepthVector, vertex.position; \nADD st.y, st.y, fogDepthVector.w; \n");
        // SGE yields 0 or 1, so inside the fog t becomes 0.03125 or 0.96875, within the edges of
        // the fog image. Outside, t is depth / (depth - eyeT) scaled by 30/32 plus 1/32, or just
        // 1/32 where depth is below 1. Depth 3 with eyeT -1 gives 3/4 * 0.9375 + 0.03125 =
        // 0.734375.
        if (fog == 1) {
            // Eye inside the fog.
            Add(b, "SGE st.y, st.y, 0.0; \nMAD st.y, st.y, _30_32, _01_32; \n");
        } else {
            // Eye outside: only the part behind the fog surface is fogged.
            Add(b, "SGE tmp.x, st.y, 1.0; \nSUB tmp.y, st.y, eyeT.x; \nRCP tmp.y, tmp.y; \nMUL tmp.y, tmp.y, st.y; \n"
                   "MUL tmp.y, tmp.y, _30_32; \nMUL tmp.y, tmp.y, tmp.x; \nADD st.y, tmp.y, _01_32; \n");
        }
        Add(b, "MOV st.zw, {0, 0, 0, 1}; \nMOV result.texcoord[4], st; \n");
    }
    Add(b, "END \n");
}

// Builds the fragment half: distance falloff times the sum of a diffuse term and a half-vector
// highlight. The specular cvars are written in as constants with two decimals, so a change to them
// shows after the next R_BuildPrograms. Colour, range and segment are program locals that
// RB_LightPass sets per light.
void LightFragmentProgram(TextBuffer *b, bool linear, bool fog) {
    Add(b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \n"
           "PARAM lightRGB = program.local[0]; \nPARAM lightRange2recip = program.local[1]; \n");
    if (linear)
        Add(b, "PARAM lightOrigin = program.local[2]; \nPARAM lightOrigin2 = program.local[3]; \n"
               "PARAM lightVector = program.local[4]; \n");
    Add(b, "PARAM specEXP = %1.2f; \n", r_dlightSpecPower->value);
    float specColor = r_dlightSpecColor->value;
    // The sign of the cvar picks the source of the highlight colour. Above zero it is a constant
    // grey; otherwise the highlight takes the texture's colour, scaled by the negated value. -0.25
    // thus gives a quarter of the texture colour, and zero gives no highlight.
    if (specColor > 0)
        Add(b, "PARAM specRGB = %1.2f; \n", specColor);
    Add(b, "TEMP base, light, lv, ev, n, half, gloss, tmp; \n"
           "TEX base, fragment.texcoord[0], texture[0], 2D; \n");
    // Finds the point on the segment nearest the fragment. lightVector.w holds 1 / length squared,
    // and the saturate keeps the result between the two ends. For a segment from x = 0 to x = 10,
    // a fragment at x = 4 gives 40 * 0.01 = 0.4 and the point x = 4, while x = 15 gives 1.5,
    // clamped to 1, the far end.
    if (linear) {
        Add(b, "SUB tmp, fragment.texcoord[1], lightOrigin; \nDP3 tmp.w, tmp, lightVector; \n"
               "MUL_SAT tmp.w, tmp.w, lightVector.w; \nMAD tmp.xyz, lightVector, tmp.w, lightOrigin; \n"
               "SUB lv, tmp, fragment.texcoord[1]; \n");
    } else {
        Add(b, "MOV lv, fragment.texcoord[1]; \n");
    }
    // Falloff is 1 - distance squared / range squared, so it must be taken before lv is
    // normalised. At range 100 a distance of 50 gives 0.75. A distance of 120 gives -0.44, which
    // the saturate on the final multiply turns into black. The three vectors are renormalised per
    // fragment because interpolation shortens them.
    Add(b, "DP3 tmp.w, lv, lv; \nMUL tmp.w, tmp.w, lightRange2recip.x; \nSUB tmp.w, 1.0, tmp.w; \n"
           "MUL light, lightRGB, tmp.w; \n"
           "DP3 tmp.w, lv, lv; \nRSQ tmp.w, tmp.w; \nMUL lv.xyz, lv, tmp.w; \n"
           "DP3 tmp.w, fragment.texcoord[2], fragment.texcoord[2]; \nRSQ tmp.w, tmp.w; \n"
           "MUL ev.xyz, fragment.texcoord[2], tmp.w; \n"
           "DP3 tmp.w, fragment.texcoord[3], fragment.texcoord[3]; \nRSQ tmp.w, tmp.w; \n"
           "MUL n.xyz, fragment.texcoord[3], tmp.w; \n"
           "ADD half.xyz, lv, ev; \nDP3 tmp.w, half, half; \nRSQ tmp.w, tmp.w; \nMUL half.xyz, half, tmp.w; \n"
           "DP3_SAT tmp.w, n, half; \nPOW tmp.w, tmp.w, specEXP.x; \n");
    if (specColor > 0)
        Add(b, "MUL gloss, specRGB, tmp.w; \n");
    else
        Add(b, "MUL tmp.w, tmp.w, %1.2f; \nMUL gloss, base, tmp.w; \n", -specColor);
    Add(b, "DP3_SAT tmp.w, n, lv; \nMAD base, base, tmp.w, gloss; \n");
    // The light is faded by one minus the fog image's alpha and no fog colour is added, since this
    // pass is blended over a surface already in the framebuffer.
    if (fog)
        Add(b, "TEMP fog; \nTEX fog, fragment.texcoord[4], texture[1], 2D; \nSUB fog.a, 1.0, fog.a; \n"
               "MUL base, base, fog.a; \n");
    Add(b, "MUL_SAT result.color, base, light; \nEND \n");
}

// Appends to a text that has already declared and filled base. A value of 0 adds no instructions
// and 1 replaces the colour by its luma. Between them the two are mixed: 0.30 gives 0.3 of luma
// plus 0.7 of the colour.
void Greyscale(TextBuffer *b) {
    float grey = r_greyscale->value;
    if (grey == 0)
        return;
    Add(b, "PARAM sRGB = { 0.2126, 0.7152, 0.0722, 1.0 }; \n");
    if (grey == 1)
        Add(b, "DP3 base.xyz, base, sRGB; \n");
    else
        Add(b, "TEMP luma; \nDP3 luma, base, sRGB; \nLRP base.xyz, %1.2f, luma, base; \n", grey);
}

// The text around this must declare gamma and base. The exponents are in gamma.xyz and a
// brightness factor in gamma.w. POW works on one scalar, hence an instruction per channel.
// Greyscale runs last and so mixes the corrected values.
void Gamma(TextBuffer *b) {
    Add(b, "POW base.x, base.x, gamma.x; \nPOW base.y, base.y, gamma.y; \nPOW base.z, base.z, gamma.z; \n"
           "MUL base.xyz, base, gamma.w; \n");
    Greyscale(b);
    Add(b, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \n");
}

// Sums the weighted taps. Local i carries the texture coordinate offset in xy and the weight in w,
// so the drawing code has to set as many locals as there are taps here. The alpha summed on the
// way is replaced by 1 at the end.
void BlurProgram(TextBuffer *b, int taps) {
    Add(b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nTEMP base, tap, tc; \nMOV base, {0, 0, 0, 0}; \n");
    for (int i = 0; i < taps; i++)
        Add(b, "ADD tc.xy, fragment.texcoord[0], program.local[%i]; \nTEX tap, tc, texture[0], 2D; \n"
               "MAD base, tap, program.local[%i].w, base; \n", i, i);
    Add(b, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \nEND \n");
}

// The upper limit is the one R_BlurKernel applies, so the same cvar value gives both the same
// count. They differ below 1: this gives one tap, R_BlurKernel none.
int BlurTaps(void) {
    int n = r_bloom_filter_size->integer;
    return n < 1 ? 1 : n > MAX_BLUR_TAPS ? MAX_BLUR_TAPS : n;
}

// Levels the combine program adds: those created when bloom buffers exist (a
// program for more would add units holding no level), else what the cvars ask.
int CombineLevels(void) {
    int levels = fboState.bloomCreated ? fboState.bloomLevels : r_bloom_passes->integer;
    // Levels below the blend base are left out: 5 levels with a base of 1 leave 4. A base above
    // the level count gives a negative number, which is returned as 0.
    int count = levels - r_bloom_blend_base->integer;
    // Each added level occupies a texture unit of its own, so both the driver's count and the
    // renderer's own maximum limit it.
    int units = glConfig.numTextureUnits < MAX_TEXTURE_UNITS ? glConfig.numTextureUnits : MAX_TEXTURE_UNITS;
    if (count > units)
        count = units;
    return count < 0 ? 0 : count;
}

}  // namespace

// [SECTION] texts

int R_BlurKernel(int n, BlurTap *taps) {
    // Nothing is written to taps in this case, so the caller must go by the returned count. The
    // array needs room for that many entries, at most MAX_BLUR_TAPS.
    if (n < 1)
        return 0;
    if (n > MAX_BLUR_TAPS)
        n = MAX_BLUR_TAPS;
    // Three taps have a flatter kernel than the binomial 1/4, 1/2, 1/4 and are spread a little
    // wider than one step. The weights still add up to 1, as 5 + 6 + 5 = 16, so brightness is
    // kept.
    if (n == 3) {
        taps[0] = {-1.2f, 5.0f / 16};
        taps[1] = {0.0f, 6.0f / 16};
        taps[2] = {1.2f, 5.0f / 16};
        return 3;
    }
    // Row n - 1 of the binomial coefficients over 2^(n-1).
    double c = 1, total = ldexp(1.0, n - 1);
    // Offsets are centred on zero: 5 taps run from -2 to 2, and 6 taps from -2.5 to 2.5.
    for (int k = 0; k < n; k++) {
        taps[k].offset = (float)(k - (n - 1) * 0.5);
        taps[k].weight = (float)(c / total);
        // Steps to the next coefficient without factorials. For n = 5, c runs 1, 4, 6, 4, 1 over a
        // total of 16. Multiplying before dividing keeps the intermediate values whole.
        c = c * (n - 1 - k) / (k + 1);
    }
    return n;
}

// Writes the text for one slot into the caller's buffer, which must hold at least one byte, and
// returns that buffer. An unknown slot leaves an empty string. The cvars are read on each call, so
// the same slot can give different text later.
const char *R_ProgramText(int slot, char *buffer, int size) {
    TextBuffer b = {buffer, size, 0};
    buffer[0] = '\0';
    switch (slot) {
    case PROGRAM_PLAIN_VP:
        Add(&b, "!!ARBvp1.0 \nOPTION ARB_position_invariant; \nMOV result.texcoord[0], vertex.texcoord; \nEND \n");
        break;
    case PROGRAM_POINT_VP: LightVertexProgram(&b, false, 0); break;
    case PROGRAM_POINT_FOG_IN_VP: LightVertexProgram(&b, false, 1); break;
    case PROGRAM_POINT_FOG_OUT_VP: LightVertexProgram(&b, false, 2); break;
    case PROGRAM_POINT_FP: LightFragmentProgram(&b, false, false); break;
    case PROGRAM_POINT_FOG_FP: LightFragmentProgram(&b, false, true); break;
    case PROGRAM_LINEAR_VP: LightVertexProgram(&b, true, 0); break;
    case PROGRAM_LINEAR_FOG_IN_VP: LightVertexProgram(&b, true, 1); break;
    case PROGRAM_LINEAR_FOG_OUT_VP: LightVertexProgram(&b, true, 2); break;
    case PROGRAM_LINEAR_FP: LightFragmentProgram(&b, true, false); break;
    case PROGRAM_LINEAR_FOG_FP: LightFragmentProgram(&b, true, true); break;
    // KIL drops a fragment when its operand is negative, so alpha 0.80 is discarded (-0.05) and
    // 0.90 is kept. The kept fragments write black and their own depth.
    case PROGRAM_DEPTH_FILL_FP:
        Add(&b, "!!ARBfp1.0 \nTEMP base; \nTEX base, fragment.texcoord[0], texture[0], 2D; \n"
                "SUB base.w, base.w, 0.85; \nKIL base.w; \nMOV result.color, {0, 0, 0, 1}; \n"
                "MOV result.depth, fragment.position; \nEND \n");
        break;
    case PROGRAM_GAMMA_FP:
        Add(&b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nPARAM gamma = program.local[0]; \nTEMP base; \n"
                "TEX base, fragment.texcoord[0], texture[0], 2D; \n");
        Gamma(&b);
        Add(&b, "END \n");
        break;
    case PROGRAM_BLOOM_EXTRACT_FP: {
        Add(&b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nPARAM thres = program.local[0]; \n"
                "TEMP base, tmp; \nTEX base, fragment.texcoord[0], texture[0], 2D; \n");
        // The test yields 0 or 1, so a pixel is kept whole or turned black. Mode 0 keeps it if one
        // channel reaches its threshold, mode 1 compares the average, and other values compare the
        // luma. With a threshold of 0.6, the colour (0.7, 0.1, 0.1) passes mode 0 but fails mode
        // 1, where the average is 0.3.
        switch (r_bloom_threshold_mode->integer) {
        case 0:
            Add(&b, "SGE tmp, base, thres; \nMAX tmp.x, tmp.x, tmp.y; \nMAX tmp.x, tmp.x, tmp.z; \n"
                    "MUL base, base, tmp.x; \n");
            break;
        case 1:
            Add(&b, "PARAM weights = { 0.3333, 0.3334, 0.3333, 0.0 }; \nDP3 tmp.x, base, weights; \n"
                    "SGE tmp.x, tmp.x, thres.x; \nMUL base, base, tmp.x; \n");
            break;
        default:
            Add(&b, "PARAM weights = { 0.2126, 0.7152, 0.0722, 0.0 }; \nDP3 tmp.x, base, weights; \n"
                    "SGE tmp.x, tmp.x, thres.x; \nMUL base, base, tmp.x; \n");
            break;
        }
        // Both forms darken dim pixels more than bright ones. 1 squares each channel, so 0.5
        // becomes 0.25; other nonzero values multiply the colour by its luma, which keeps the
        // ratio between channels.
        if (r_bloom_modulate->integer == 1)
            Add(&b, "MUL base, base, base; \n");
        else if (r_bloom_modulate->integer)
            Add(&b, "PARAM luma = { 0.2126, 0.7152, 0.0722, 0.0 }; \nDP3 tmp.x, base, luma; \nMUL base, base, tmp.x; \n");
        Add(&b, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \nEND \n");
        break;
    }
    case PROGRAM_BLUR_FP: BlurProgram(&b, BlurTaps()); break;
    case PROGRAM_BLUR6_FP: BlurProgram(&b, 6); break;
    case PROGRAM_BLOOM_COMBINE_FP: {
        Add(&b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nTEMP base, level; \nMOV base, {0, 0, 0, 0}; \n");
        // The count is fixed in the text, and level i is read from texture unit i. With no levels
        // the result is black.
        int levels = CombineLevels();
        for (int i = 0; i < levels; i++)
            Add(&b, "TEX level, fragment.texcoord[0], texture[%i], 2D; \nADD base, base, level; \n", i);
        Add(&b, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \nEND \n");
        break;
    }
    // Adds the second image, scaled by factor.x, to the first. The two slots share this text and
    // differ in whether the sum then goes through gamma and greyscale or is written as it is.
    case PROGRAM_BLOOM_BLEND_FP:
    case PROGRAM_BLOOM_BLEND_GAMMA_FP:
        Add(&b, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nPARAM gamma = program.local[0]; \n"
                "PARAM factor = program.local[1]; \nTEMP base, post; \n"
                "TEX base, fragment.texcoord[0], texture[0], 2D; \nTEX post, fragment.texcoord[0], texture[1], 2D; \n"
                "MAD base, post, factor.x, base; \n");
        if (slot == PROGRAM_BLOOM_BLEND_GAMMA_FP)
            Gamma(&b);
        else
            Add(&b, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \n");
        Add(&b, "END \n");
        break;
    default: break;
    }
    return buffer;
}

// [SECTION] building and binding

int R_LoadProgram(int kind, const char *text, GLuint program) {
    GLenum target = kind == PROGRAM_VERTEX ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
    // Clears errors left by earlier calls so that the one read below belongs to this upload. The
    // limit of 16 ends the loop even if the driver keeps reporting an error.
    for (int i = 0; i < 16 && yglGetError() != GL_NO_ERROR; i++) {
    }
    yglBindProgramARB(target, program);
    yglProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)strlen(text), text);
    GLint position = -1;
    yglGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    GLenum error = yglGetError();
    // Back to what the binding cache holds.
    yglBindProgramARB(target, kind == PROGRAM_VERTEX ? boundVertex : boundFragment);
    // A position of -1 means the parser found no fault in the text. An invalid-operation error
    // still counts as failure then, unless the framebuffer path is active; other error codes are
    // ignored.
    if (position == -1 && (error != GL_INVALID_OPERATION || glStart.framebufferActive))
        return 1;
    const char *message = (const char *)yglGetString(GL_PROGRAM_ERROR_STRING_ARB);
    ri.Print(PRINT_ALL, "^3%s Compile Error(%i,%i): %s\n^5%s\n", kind == PROGRAM_VERTEX ? "VP" : "FP", (int)error,
             (int)position, message ? message : "", text);
    return 0;
}

void R_ShutdownPrograms(void) {
    if (!yglGenProgramsARB)
        return;
    // The unbinding comes before the deletion. GL may hand out a deleted name again, and a cache
    // still holding it would take the new program for one already bound.
    R_UnbindPrograms();
    if (programs[0])
        yglDeleteProgramsARB(PROGRAM_COUNT, programs);
    memset(programs, 0, sizeof(programs));
    programsBuilt = 0;
    tr_shaders.arbProgramsInUse = 0;
}

// Rebuilds the whole set from the current cvar values. The result is all or nothing: one text that
// fails to load discards the others, and 0 is returned.
int R_BuildPrograms(void) {
    R_ShutdownPrograms();
    if (!yglGenProgramsARB)
        return 0;
    yglGenProgramsARB(PROGRAM_COUNT, programs);
    // One static buffer is reused for the slots in turn, which keeps 16 KB off the stack.
    static char text[16384];
    for (int slot = 0; slot < PROGRAM_COUNT; slot++) {
        // Vertex slots are recognised partly by number, 1 to 3 and 6 to 8, so reordering the slot
        // constants means changing this test too. A wrong kind would send the text to the wrong
        // target.
        int kind = (slot == PROGRAM_PLAIN_VP || (slot >= 1 && slot <= 3) || (slot >= 6 && slot <= 8))
                       ? PROGRAM_VERTEX : PROGRAM_FRAGMENT;
        R_ProgramText(slot, text, sizeof(text));
        if (!R_LoadProgram(kind, text, programs[slot])) {
            // Only this set goes: programs of other sets (the world buffer's) stay.
            R_ShutdownPrograms();
            return 0;
        }
    }
    // Records how many levels the combine text was built for, since a later cvar change does not
    // alter the loaded program.
    fboState.combineLevels = CombineLevels();
    programsBuilt = 1;
    tr_shaders.arbProgramsInUse = 1;
    return 1;
}

int R_ProgramsAvailable(void) { return programsBuilt; }

// The 0 given for a bad slot or an unbuilt set means "disabled" to R_BindProgramNames, so drawing
// falls back to the fixed-function stage.
GLuint R_ProgramName(int slot) { return programsBuilt && slot >= 0 && slot < PROGRAM_COUNT ? programs[slot] : 0; }

// Takes GL names rather than slots, so programs from outside this set can share the cache. Passing
// 0 disables that target.
void R_BindProgramNames(GLuint vertex, GLuint fragment) {
    if (!yglGenProgramsARB)
        return;
    if (vertex != boundVertex) {
        if (!vertex) {
            yglDisable(GL_VERTEX_PROGRAM_ARB);
        } else {
            // The target is enabled on the step from none to some. Going from 0 to 5 enables and
            // binds, 5 to 7 just binds, and 7 to 0 disables.
            if (!boundVertex)
                yglEnable(GL_VERTEX_PROGRAM_ARB);
            yglBindProgramARB(GL_VERTEX_PROGRAM_ARB, vertex);
        }
        boundVertex = vertex;
    }
    if (fragment != boundFragment) {
        if (!fragment) {
            yglDisable(GL_FRAGMENT_PROGRAM_ARB);
        } else {
            if (!boundFragment)
                yglEnable(GL_FRAGMENT_PROGRAM_ARB);
            yglBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragment);
        }
        boundFragment = fragment;
    }
}

// A negative slot asks for no program on that target.
void R_BindPrograms(int vertexSlot, int fragmentSlot) {
    R_BindProgramNames(vertexSlot >= 0 ? R_ProgramName(vertexSlot) : 0,
                       fragmentSlot >= 0 ? R_ProgramName(fragmentSlot) : 0);
}

void R_UnbindPrograms(void) { R_BindProgramNames(0, 0); }

// [SECTION] names

const char *R_GLEnumName(GLenum value) {
    switch (value) {
#define NAME(e) case e: return #e;
    NAME(GL_NO_ERROR) NAME(GL_INVALID_ENUM) NAME(GL_INVALID_VALUE) NAME(GL_INVALID_OPERATION)
    NAME(GL_STACK_OVERFLOW) NAME(GL_STACK_UNDERFLOW) NAME(GL_OUT_OF_MEMORY)
    NAME(GL_BYTE) NAME(GL_UNSIGNED_BYTE) NAME(GL_SHORT) NAME(GL_UNSIGNED_SHORT) NAME(GL_INT) NAME(GL_UNSIGNED_INT)
    NAME(GL_FLOAT) NAME(GL_DOUBLE) NAME(GL_HALF_FLOAT)
    NAME(GL_RGB) NAME(GL_RGBA) NAME(GL_BGR) NAME(GL_BGRA)
    NAME(GL_UNSIGNED_BYTE_3_3_2) NAME(GL_UNSIGNED_SHORT_4_4_4_4) NAME(GL_UNSIGNED_SHORT_5_5_5_1)
    NAME(GL_UNSIGNED_INT_8_8_8_8) NAME(GL_UNSIGNED_INT_10_10_10_2) NAME(GL_UNSIGNED_SHORT_5_6_5)
    NAME(GL_UNSIGNED_SHORT_4_4_4_4_REV) NAME(GL_UNSIGNED_SHORT_1_5_5_5_REV) NAME(GL_UNSIGNED_INT_8_8_8_8_REV)
    NAME(GL_UNSIGNED_INT_2_10_10_10_REV) NAME(GL_UNSIGNED_INT_10F_11F_11F_REV) NAME(GL_UNSIGNED_INT_24_8)
    NAME(GL_RGBA4) NAME(GL_RGBA8) NAME(GL_RGB10_A2) NAME(GL_RGBA12) NAME(GL_RGBA16) NAME(GL_R11F_G11F_B10F)
    NAME(GL_FRAMEBUFFER_COMPLETE) NAME(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT)
    NAME(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT) NAME(GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER)
    NAME(GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER) NAME(GL_FRAMEBUFFER_UNSUPPORTED)
    NAME(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE) NAME(GL_FRAMEBUFFER_UNDEFINED)
    NAME(GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS)
#undef NAME
    default: break;
    }
    // Eight buffers are used in turn, so one message can hold up to eight unknown values. The
    // ninth call overwrites the first result, so callers must not keep the pointer.
    static char names[8][32];
    static int next;
    char *out = names[next++ & 7];
    Com_sprintf(out, 32, "0x%04x", value);
    return out;
}

// [SECTION] light pass

void RB_LightPass(void) {
    const Shader *sh = tess.shader;
    const DynamicLight *dl = (const DynamicLight *)tess.light;
    if (!sh || !dl || sh->dlightStage < 0 || sh->dlightStage >= sh->numStages || !programsBuilt)
        return;
    const ShaderStage *stage = sh->stages[sh->dlightStage];
    if (!stage)
        return;
    bool linear = dl->linear != 0;
    // The fog variant needs a second unit for the fog image.
    bool fog = tess.fogIndex && sh->fogPass && tr_shading.fog && R_MultitextureUsable();
    // Null without fog; the uses of fp below all depend on the same flag.
    const FogParameters *fp = fog ? R_FogParameters() : nullptr;
    int vp, fragment;
    if (linear) {
        vp = fog ? (fp->eyeOutsideFog ? PROGRAM_LINEAR_FOG_OUT_VP : PROGRAM_LINEAR_FOG_IN_VP) : PROGRAM_LINEAR_VP;
        fragment = fog ? PROGRAM_LINEAR_FOG_FP : PROGRAM_LINEAR_FP;
    } else {
        vp = fog ? (fp->eyeOutsideFog ? PROGRAM_POINT_FOG_OUT_VP : PROGRAM_POINT_FOG_IN_VP) : PROGRAM_POINT_VP;
        fragment = fog ? PROGRAM_POINT_FOG_FP : PROGRAM_POINT_FP;
    }
    // Binding comes first because program locals are stored in whichever program is bound when
    // they are set.
    R_BindPrograms(vp, fragment);
    tess.programStateChanged = 0;

    // Without hardware gamma the light colour is raised here instead: intensity 1 gives a factor
    // of 2, and intensity 1.5 with gamma 1 gives 3.
    float scale = glConfig.deviceSupportsGamma ? 1.0f : 2.0f * powf(r_intensity->value, r_gamma->value);
    float range = r_dlightScale->value * dl->radius;
    float range2recip = range > 0 ? 1.0f / (range * range) : 0;
    const float *origin = dl->transformed;
    yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, dl->color[0] * scale, dl->color[1] * scale,
                                  dl->color[2] * scale, 1.0f);
    yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 1, range2recip, range2recip, range2recip, range2recip);
    yglProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 0, tr_shading.viewOrigin[0], tr_shading.viewOrigin[1],
                                  tr_shading.viewOrigin[2], 0);
    if (linear) {
        // The fourth component is 1 / length squared, which the fragment text uses to find its
        // place along the segment; a length of 200 gives 1/40000. A segment of no length gets 0,
        // which selects its origin and avoids the division.
        const float *origin2 = dl->transformed2;
        float v[3] = {origin2[0] - origin[0], origin2[1] - origin[1], origin2[2] - origin[2]};
        float length2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 2, origin[0], origin[1], origin[2], 0);
        yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 3, origin2[0], origin2[1], origin2[2], 0);
        yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 4, v[0], v[1], v[2], length2 > 0 ? 1.0f / length2 : 0);
    } else {
        yglProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 1, origin[0], origin[1], origin[2], 0);
    }
    if (fog) {
        yglProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, fp->fogDistanceVector);
        yglProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, fp->fogDepthVector);
        yglProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 4, fp->eyeT, 0, 0, 0);
        // The fog image goes to unit 1, where the fragment text reads it. Unit 0 is selected again
        // so that the surface image and texture coordinates set below land there.
        GL_SelectTexture(1);
        GL_Bind(tr_fogImage);
        GL_SelectTexture(0);
    }

    GL_SetCulling(sh->cullKind);
    // The depth test below is for equality, so an offset surface has to be offset here as well or
    // its fragments would miss the stored depths.
    if (sh->polygonOffset) {
        yglEnable(GL_POLYGON_OFFSET_FILL);
        yglPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
    }
    const StageTexture *bundle = &stage->bundles[sh->dlightBundle >= 0 && sh->dlightBundle < NUM_TEXTURE_BUNDLES
                                                    ? sh->dlightBundle : 0];
    R_ComputeStageTexCoords(stage);
    yglDisableClientState(GL_COLOR_ARRAY);
    yglEnableClientState(GL_NORMAL_ARRAY);
    // The stride of 16 bytes steps over four floats per vertex, of which three are used. The
    // positions below have the same layout.
    yglNormalPointer(GL_FLOAT, 16, tess.normal);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[bundle == &stage->bundles[1] ? 1 : 0]);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_BindBundleImage(bundle);
    // Depth equality limits the light to the surface already visible, and the missing depth-mask
    // bit turns depth writes off. Sorts below SS_OPAQUE scale the light by the colour beneath: 0.4
    // under a light of 0.5 becomes 0.6, where plain adding gives 0.9.
    GL_State((sh->sort < SS_OPAQUE ? (GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE) : (GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE)) |
             GLS_DEPTHFUNC_EQUAL);

    if (linear || glStart.versionNumber > 39) {
        RB_DrawElements(tess.numIndexes, tess.indexes);
    } else {
        // Older drivers: drop on the CPU the triangles wholly outside the light's box.
        static byte clipBits[SHADER_MAX_VERTEXES];
        static uint32_t kept[SHADER_MAX_INDEXES];
        float radius = dl->radius;
        bool grid = tess.lastSurfaceType == SF_GRID;
        for (int i = 0; i < tess.numVertexes; i++) {
            const float *p = tess.xyz[i], *nrm = tess.normal[i];
            float d[3] = {origin[0] - p[0], origin[1] - p[1], origin[2] - p[2]};
            // A vertex facing away from the light gets all six bits, so in the AND below it does
            // not stop the other two from rejecting the triangle. Grids skip this test and are
            // judged by the box alone.
            if (!grid && d[0] * nrm[0] + d[1] * nrm[1] + d[2] * nrm[2] <= 0) {
                clipBits[i] = 63;
                continue;
            }
            int bits = 0;
            // Two bits per axis tell on which side of the box the vertex lies. With radius 100, d
            // = (-150, 0, 120) sets 1 for x and 32 for z, giving 33.
            for (int k = 0; k < 3; k++) {
                if (d[k] < -radius)
                    bits |= 1 << (2 * k);
                else if (d[k] > radius)
                    bits |= 2 << (2 * k);
            }
            clipBits[i] = (byte)bits;
        }
        int numKept = 0;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
            uint32_t a = tess.indexes[i], b = tess.indexes[i + 1], c = tess.indexes[i + 2];
            // An index past the vertex count would read clip bits this batch did not fill in.
            if (a >= (uint32_t)tess.numVertexes || b >= (uint32_t)tess.numVertexes || c >= (uint32_t)tess.numVertexes)
                continue;
            // A triangle is dropped when its corners share an outside bit. Corners on opposite
            // sides, 1 and 2, share none, so a large triangle spanning the box is kept.
            if (clipBits[a] & clipBits[b] & clipBits[c])
                continue;
            kept[numKept++] = a;
            kept[numKept++] = b;
            kept[numKept++] = c;
        }
        // These counters cover this path alone: the vertices tested and the indexes that survived.
        backEnd.pc.dlightVertexes += tess.numVertexes;
        backEnd.pc.dlightIndexes += numKept;
        if (numKept)
            RB_DrawElements(numKept, kept);
    }
    yglDisableClientState(GL_NORMAL_ARRAY);
    if (sh->polygonOffset)
        yglDisable(GL_POLYGON_OFFSET_FILL);
    // The stage code that follows knows nothing of programs: leave none bound.
    R_UnbindPrograms();
}
