// Renderer interface and start-up: RE_GetInterface, R_Init (cvars, commands, GL
// start-up through the platform, function lookup, extension probing, the
// configuration, default GL state, wave tables), registration start and end,
// RE_Shutdown, "gfxinfo" and the GL error check.
//
// [SECTION] seam and tables: RE_GetInterface glProcTable R_ResolveProcTable R_ClearProcTables
// [SECTION] start-up: R_Register R_InitExtensions R_InitOpenGL R_Init
// [SECTION] registration and shutdown: RE_StartRegistration RE_FinishRegistration RE_Shutdown
// [SECTION] reports: R_PrintGfxInfo GL_CheckErrors
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

// Connects the engine to the renderer and carries GL through start-up and shutdown.
// RE_GetInterface copies the engine's callbacks into ri, which the other functions here rely on,
// and hands back the table of entry points. RE_StartRegistration then runs R_Init, which registers
// the cvars before it opens GL, because the extension and buffer-size choices read them. GL itself
// is opened only while glConfig.vidWidth is 0. RE_Shutdown with code 0 leaves the context and
// glConfig alone, so the next R_Init reuses them, while other codes clear both. Optional GL
// features are tracked by function pointers that stay null when a feature is absent.
RendererImportTable ri;
RendererGlobals     tr;
GLConfiguration     glConfig;
GLStartState        glStart;
BackEndData        *backEndData;

float tr_sinTable[FUNCTABLE_SIZE];
float tr_squareTable[FUNCTABLE_SIZE];
float tr_sawToothTable[FUNCTABLE_SIZE];
float tr_inverseSawToothTable[FUNCTABLE_SIZE];
float tr_triangleTable[FUNCTABLE_SIZE];

#define R_CVAR_DEFINE(name) ConsoleVariable *name;
// These pointers are null until R_Register fills them, so no cvar may be read before that call in
// R_Init.
R_CVAR_NAMES(R_CVAR_DEFINE)
#undef R_CVAR_DEFINE

#define YGL_DEFINE(ret, name, params) ret(SYS_GL_CALL *y##name) params;
YGL_ALL_FUNCTIONS(YGL_DEFINE)
#undef YGL_DEFINE

// [SECTION] seam and tables

#define YGL_ENTRY(ret, name, params) {(void **)&y##name, #name},
const GLProcEntry glProcTable[] = {YGL_ALL_FUNCTIONS(YGL_ENTRY)};
#undef YGL_ENTRY
// The GLPROC_ constants are used as indexes into this table, so its length must match them. Only
// the total is checked here; a change in the order of the groups would still compile.
static_assert(sizeof(glProcTable) / sizeof(glProcTable[0]) == GLPROC_TOTAL, "groups as listed");

// Static, because RE_GetInterface returns its address and the caller keeps calling through it.
// Each call to RE_GetInterface wipes and refills the same table.
static RendererExportTable exportTable;

// Copies the imports before it checks the version, since the mismatch message already needs
// ri.Print. On a mismatch the caller gets null and the export table stays zeroed. The imports
// pointer is read without a test, so it must not be null.
const RendererExportTable *RE_GetInterface(int apiVersion, const RendererImportTable *imports) {
    ri = *imports;
    memset(&exportTable, 0, sizeof(exportTable));
    if (apiVersion != REF_API_VERSION) {
        ri.Print(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, apiVersion);
        return nullptr;
    }
    RendererExportTable &re = exportTable;
    re.LoadWorldMap = RE_LoadWorldMap;
    re.SetWorldVisibility = RE_SetWorldVisibility;
    re.ProjectDecalFragments = RE_ProjectDecalFragments;
    re.NextEntityToken = RE_NextEntityToken;
    re.PointsMutuallyVisible = RE_PointsMutuallyVisible;
    re.Shutdown = RE_Shutdown;
    re.StartRegistration = RE_StartRegistration;
    re.RegisterShader2D = RE_RegisterShader2D;
    re.RegisterShader2DNoMip = RE_RegisterShader2DNoMip;
    re.RegisterSkin = RE_RegisterSkin;
    re.RemapShader = RE_RemapShader;
    re.FinishRegistration = RE_FinishRegistration;
    re.SetDrawColor = RE_SetDrawColor;
    re.DrawShaderRect = RE_DrawShaderRect;
    re.DrawStretchRaw = Draw_StretchRaw;
    re.UploadCinematicFrame = RE_UploadCinematicFrame;
    re.BeginFrame = RE_BeginFrame;
    re.FinishFrame = RE_FinishFrame;
    re.RegisterFont = RE_RegisterFont;
    re.RequestVideoFrame = RE_RequestVideoFrame;
    re.SkipBackEndFrame = RE_SkipBackEndFrame;
    re.QueueBloomFinish = RE_QueueBloomFinish;
    re.ApplyColorMappings = RE_ApplyColorMappings;
    re.FramebufferActive = RE_FramebufferActive;
    re.GetGLConfiguration = RE_GetGLConfiguration;
    re.AllowVertexLighting = RE_AllowVertexLighting;
    re.RegisterModel = RE_RegisterModel;
    re.ResetScene = RE_ResetScene;
    re.AddRefEntityToScene = RE_AddRefEntityToScene;
    re.AddPolyToScene = RE_AddPolyToScene;
    re.LightAtPoint = RE_LightAtPoint;
    re.AddDynamicLight = RE_AddDynamicLight;
    re.AddAdditiveDynamicLight = RE_AddAdditiveDynamicLight;
    re.AddLinearDynamicLight = RE_AddLinearDynamicLight;
    re.RenderScene = RE_RenderScene;
    re.InterpolateTag = RE_InterpolateTag;
    re.ModelExtents = RE_ModelExtents;
    return &exportTable;
}

// Looks up count entries from index first and stops at the first one that is missing, returning
// its name; null means the whole range was found. After a failure the entries before the missing
// one stay set, so callers of an optional group null the pointer that marks the group as present.
const char *R_ResolveProcTable(int first, int count) {
    for (int i = first; i < first + count; i++) {
        *glProcTable[i].pointer = ri.GLW_GetProcAddress(glProcTable[i].name);
        if (!*glProcTable[i].pointer)
            return glProcTable[i].name;
    }
    return nullptr;
}

// Run before the lookups of a new GL start and after GL has been closed, so that no pointer from
// an earlier context survives.
void R_ClearProcTables(void) {
    for (int i = 0; i < GLPROC_TOTAL; i++)
        *glProcTable[i].pointer = nullptr;
}

// Stores the result even when it is null, so the pointer itself records whether the function
// exists.
static void *R_ResolveOne(int index) {
    *glProcTable[index].pointer = ri.GLW_GetProcAddress(glProcTable[index].name);
    return *glProcTable[index].pointer;
}

// Both tests are needed: R_InitOpenGL may raise numTextureUnits from the image unit limits even
// when the multitexture functions were never looked up.
bool R_MultitextureUsable(void) { return yglActiveTextureARB && glConfig.numTextureUnits > 1; }

// Every occurrence is examined: a longer name listed first (…_s3tc_srgb before
// …_s3tc) must not hide the one asked for. The character before a match is not
// examined, so "EXT_texture_env_add" also finds "GL_EXT_texture_env_add".
bool R_HasExtension(const char *name) {
    size_t length = strlen(name);
    if (!length)
        return false;
    for (const char *at = Y_stristr(glStart.extensions, name); at; at = Y_stristr(at + 1, name)) {
        // A match is length characters long, so this reads at worst the terminator of the
        // extension string.
        char after = at[length];
        if (after == ' ' || after == '\0')
            return true;
    }
    return false;
}

// [SECTION] start-up

struct RendererCvar {
    // The address of the global pointer, so that R_Register can store the registered cvar through
    // it.
    ConsoleVariable **variable;
    const char       *name;
    const char       *value;
    uint32_t          flags;
    CvarValidation    validation;
    // Both bounds are text, and they are ignored when validation is CV_NONE.
    const char       *minimum;
    const char       *maximum;
    // Zero means that no group is set for the cvar.
    int               group;
    const char       *description;
};

static const RendererCvar rendererCvars[] = {
#include "renderer/tr_cvars.inc"
};
// Adding or removing a row in the included table means changing this count as well.
static_assert(sizeof(rendererCvars) / sizeof(rendererCvars[0]) == 110, "the renderer registers 110 cvars");

// Walks the table in row order, then registers the console commands. It runs on each R_Init,
// including those that keep GL open.
static void R_Register(void) {
    for (const RendererCvar &c : rendererCvars) {
        *c.variable = ri.Cvar_Get(c.name, c.value, c.flags);
        const char *maximum = c.maximum;
        char passesBound[16];
        // The highest base is one less than the number of bloom passes, so 5 passes give a maximum
        // of "4". This reads r_bloom_passes through its global pointer, so the row for that cvar
        // has to come earlier in the table.
        if (c.variable == &r_bloom_blend_base) {
            Com_sprintf(passesBound, sizeof(passesBound), "%i", r_bloom_passes->integer - 1);
            maximum = passesBound;
        }
        if (c.validation != CV_NONE)
            ri.Cvar_SetValidation(*c.variable, c.minimum, maximum, c.validation);
        if (c.description)
            ri.Cvar_SetDescription(*c.variable, c.description);
        if (c.group)
            ri.Cvar_SetGroup(*c.variable, c.group);
    }
    // A later start finds them registered already.
    static const char *const commands[] = {"imagelist", "shaderlist", "skinlist", "modellist",
                                           "screenshot", "screenshotJPEG", "screenshotBMP", "gfxinfo"};
    for (const char *name : commands)
        ri.Cmd_RemoveCommand(name);
    ri.Cmd_AddCommand("imagelist", R_ImageListCommand);
    ri.Cmd_AddCommand("shaderlist", R_ListShaders_f);
    ri.Cmd_AddCommand("skinlist", R_SkinListCommand);
    ri.Cmd_AddCommand("modellist", R_ModelListCommand);
    // One handler serves all three screenshot names, so the difference between them is not settled
    // at registration.
    ri.Cmd_AddCommand("screenshot", R_ScreenshotCommand);
    ri.Cmd_AddCommand("screenshotJPEG", R_ScreenshotCommand);
    ri.Cmd_AddCommand("screenshotBMP", R_ScreenshotCommand);
    ri.Cmd_AddCommand("gfxinfo", R_PrintGfxInfo);
}

// Relies on R_InitOpenGL having stored the extension string and reset the feature fields and
// pointers first. Most branches only switch something on, so a feature that is missing or turned
// off by its cvar simply keeps the reset value.
static void R_InitExtensions(void) {
    // Texture compression.
    if (R_HasExtension("GL_ARB_texture_compression") && R_HasExtension("GL_EXT_texture_compression_s3tc")) {
        if (r_ext_compressed_textures->integer) {
            // The value records which extension was chosen: 2 for this one, 1 for the older
            // GL_S3_s3tc below, 0 for none.
            glConfig.textureCompression = 2;
            ri.Print(PRINT_ALL, "...using GL_EXT_texture_compression_s3tc\n");
        } else {
            ri.Print(PRINT_ALL, "...ignoring GL_EXT_texture_compression_s3tc\n");
        }
    } else {
        ri.Print(PRINT_ALL, "...GL_EXT_texture_compression_s3tc not found\n");
    }
    // The older extension is tried only when the first was not taken. With the cvar off neither is
    // used, and this second search is skipped without a message.
    if (glConfig.textureCompression == 0 && r_ext_compressed_textures->integer) {
        if (R_HasExtension("GL_S3_s3tc")) {
            glConfig.textureCompression = 1;
            ri.Print(PRINT_ALL, "...using GL_S3_s3tc\n");
        } else {
            ri.Print(PRINT_ALL, "...GL_S3_s3tc not found\n");
        }
    }
    // Texture environment add.
    if (R_HasExtension("EXT_texture_env_add")) {
        if (r_ext_texture_env_add->integer) {
            glConfig.textureEnvAddAvailable = 1;
            ri.Print(PRINT_ALL, "...using GL_EXT_texture_env_add\n");
        } else {
            glConfig.textureEnvAddAvailable = 0;
            ri.Print(PRINT_ALL, "...ignoring GL_EXT_texture_env_add\n");
        }
    } else {
        ri.Print(PRINT_ALL, "...GL_EXT_texture_env_add not found\n");
    }
    // Multitexture.
    if (R_HasExtension("GL_ARB_multitexture")) {
        if (r_ext_multitexture->integer) {
            R_ResolveOne(GLPROC_MULTITEXTURE);
            R_ResolveOne(GLPROC_MULTITEXTURE + 1);
            R_ResolveOne(GLPROC_MULTITEXTURE + 2);
            if (yglActiveTextureARB) {
                GLint units = 0;
                yglGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
                glConfig.numTextureUnits = units;
                // With a single unit the pointers are cleared again, because the rest of the
                // renderer start-up reads yglActiveTextureARB as the sign that multitexture is on:
                // R_MultitextureUsable, the vertex buffer test below and R_PrintGfxInfo all do.
                if (units < 2) {
                    yglMultiTexCoord2fARB = nullptr;
                    yglActiveTextureARB = nullptr;
                    yglClientActiveTextureARB = nullptr;
                    ri.Print(PRINT_ALL, "...not using GL_ARB_multitexture, < 2 texture units\n");
                } else {
                    ri.Print(PRINT_ALL, "...using GL_ARB_multitexture\n");
                }
            }
        } else {
            ri.Print(PRINT_ALL, "...ignoring GL_ARB_multitexture\n");
        }
    } else {
        ri.Print(PRINT_ALL, "...GL_ARB_multitexture not found\n");
    }
    // Compiled vertex arrays.
    if (R_HasExtension("GL_EXT_compiled_vertex_array")) {
        if (r_ext_compiled_vertex_array->integer) {
            ri.Print(PRINT_ALL, "...using GL_EXT_compiled_vertex_array\n");
            // Locking and unlocking are only useful as a pair, so an extension that is advertised
            // but lacks either function stops the start with a fatal error instead of being
            // ignored.
            if (!R_ResolveOne(GLPROC_COMPILED) || !R_ResolveOne(GLPROC_COMPILED + 1))
                ri.Error(ERROR_FATAL, "bad getprocaddress");
        } else {
            ri.Print(PRINT_ALL, "...ignoring GL_EXT_compiled_vertex_array\n");
        }
    } else {
        ri.Print(PRINT_ALL, "...GL_EXT_compiled_vertex_array not found\n");
    }
    // Anisotropic filtering.
    if (R_HasExtension("GL_EXT_texture_filter_anisotropic")) {
        if (r_ext_texture_filter_anisotropic->integer) {
            GLint maximum = 0;
            yglGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
            // The variable starts at 0, so a query that writes nothing ends up here too and leaves
            // anisotropy unavailable.
            if (maximum < 1) {
                ri.Print(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic not properly supported!\n");
                glStart.maxAnisotropy = 0;
            } else {
                glStart.maxAnisotropy = (float)maximum;
                glStart.anisotropyAvailable = 1;
                ri.Print(PRINT_ALL, "...using GL_EXT_texture_filter_anisotropic (max: %i)\n", maximum);
            }
        } else {
            ri.Print(PRINT_ALL, "...ignoring GL_EXT_texture_filter_anisotropic\n");
        }
    } else {
        ri.Print(PRINT_ALL, "...GL_EXT_texture_filter_anisotropic not found\n");
    }
    // ARB vertex and fragment programs.
    if (R_HasExtension("GL_ARB_vertex_program") && R_HasExtension("GL_ARB_fragment_program")) {
        if (const char *missing = R_ResolveProcTable(GLPROC_PROGRAM, GLPROC_PROGRAM_COUNT)) {
            ri.Print(PRINT_WARNING, "Error resolving ARB program function '%s'\n", missing);
            // A partly resolved group still holds valid pointers for the entries found before the
            // gap. Clearing this one marks the whole group as absent.
            yglGenProgramsARB = nullptr;
        } else {
            ri.Print(PRINT_ALL, "...using ARB vertex/fragment programs\n");
        }
    }
    // Vertex buffer objects.
    if (R_HasExtension("ARB_vertex_buffer_object") && yglActiveTextureARB) {
        // This group is tried only with multitexture active, so the block has to stay after the
        // multitexture block, which sets or clears yglActiveTextureARB.
        if (const char *missing = R_ResolveProcTable(GLPROC_BUFFER, GLPROC_BUFFER_COUNT)) {
            ri.Print(PRINT_WARNING, "Error resolving VBO function '%s'\n", missing);
            yglBindBufferARB = nullptr;
        } else {
            ri.Print(PRINT_ALL, "...using ARB vertex buffer objects\n");
        }
    }
    // Frame buffer objects.
    if (R_HasExtension("GL_EXT_framebuffer_object") && R_HasExtension("GL_EXT_framebuffer_blit")) {
        if (const char *missing = R_ResolveProcTable(GLPROC_FRAMEBUFFER, GLPROC_FRAMEBUFFER_COUNT)) {
            ri.Print(PRINT_WARNING, "Error resolving FBO function '%s'\n", missing);
            yglGenFramebuffers = nullptr;
        } else {
            // The multisample functions are optional extras. They are looked up one by one and a
            // missing one is not reported, so each pointer may be null even when framebuffers
            // work.
            for (int i = GLPROC_MULTISAMPLE; i < GLPROC_MULTISAMPLE + GLPROC_MULTISAMPLE_COUNT; i++)
                R_ResolveOne(i);
        }
    }
}

// Copies a GL string bounded; null reads as "".
static void R_CopyGLString(char *out, int size, GLenum name) {
    const char *text = (const char *)yglGetString(name);
    Y_strncpyz(out, text ? text : "", size);
}

// The order matters throughout: the platform opens GL, the core functions are resolved, the driver
// strings are read through them, and only then can extensions be probed. The framebuffer set-up
// comes late because it follows the probing, and the gamma choice last because it depends on the
// framebuffer result.
static void R_InitOpenGL(void) {
    ri.GLW_StartOpenGL(&glConfig);
    R_ClearProcTables();
    if (const char *missing = R_ResolveProcTable(GLPROC_CORE, GLPROC_CORE_COUNT))
        ri.Error(ERROR_FATAL, "Error resolving core OpenGL function '%s'", missing);
    // Null here means that the context answers no queries, so the start cannot go on. The pointer
    // is tested before anything is copied from it.
    const char *extensions = (const char *)yglGetString(GL_EXTENSIONS);
    if (!extensions)
        ri.Error(ERROR_FATAL, "OpenGL installation is broken. Please fix video drivers and/or restart your system");

    R_CopyGLString(glConfig.vendorString, sizeof(glConfig.vendorString), GL_VENDOR);
    R_CopyGLString(glConfig.rendererString, sizeof(glConfig.rendererString), GL_RENDERER);
    size_t rendererLength = strlen(glConfig.rendererString);
    // Some strings may end in a line break, which would split the line printed by R_PrintGfxInfo.
    // Only one is removed, and an empty string is left alone.
    if (rendererLength && glConfig.rendererString[rendererLength - 1] == '\n')
        glConfig.rendererString[rendererLength - 1] = '\0';
    R_CopyGLString(glConfig.versionString, sizeof(glConfig.versionString), GL_VERSION);
    // R_HasExtension searches this copy, so it has to be filled before R_InitExtensions runs.
    Y_strncpyz(glStart.extensions, extensions, sizeof(glStart.extensions));
    Y_strncpyz(glConfig.extensionsString, glStart.extensions, sizeof(glConfig.extensionsString));
    // atof stops at the first character that is not part of the number, so "4.6.0" reads as 4.6,
    // and 4.6 * 10.001 = 46.0046 becomes 46. The slight excess over 10 keeps a product just under
    // a whole number from being cut to the one below.
    glStart.versionNumber = (int)(atof(glConfig.versionString) * 10.001);

    // Defaults for a driver without extensions. They are set even when extensions are ignored, and
    // R_InitExtensions counts on them because its "not found" branches mostly leave the fields
    // untouched.
    glConfig.textureCompression = 0;
    glConfig.textureEnvAddAvailable = 0;
    glConfig.numTextureUnits = 1;
    glStart.anisotropyAvailable = 0;
    glStart.maxAnisotropy = 0;
    yglMultiTexCoord2fARB = nullptr;
    yglActiveTextureARB = nullptr;
    yglClientActiveTextureARB = nullptr;
    yglLockArraysEXT = nullptr;
    yglUnlockArraysEXT = nullptr;

    if (!r_allowExtensions->integer) {
        ri.Print(PRINT_ALL, "*** IGNORING OPENGL EXTENSIONS ***\n");
    } else {
        ri.Print(PRINT_ALL, "Initializing OpenGL extensions\n");
        R_InitExtensions();
    }

    GLint maxSize = 0;
    yglGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    glConfig.maxTextureSize = maxSize < 1 ? 0 : maxSize;
    // Starting at -1 means that a driver which rejects either query leaves the smaller value below
    // 1, and the unit count found earlier is kept. With answers of 16 and 32 the smaller, 16, is
    // used, subject to the MAX_TEXTURE_UNITS cap.
    GLint imageUnits = -1, combinedUnits = -1;
    yglGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &imageUnits);
    yglGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &combinedUnits);
    int units = imageUnits < combinedUnits ? imageUnits : combinedUnits;
    if (units > MAX_TEXTURE_UNITS)
        units = MAX_TEXTURE_UNITS;
    if (glConfig.numTextureUnits && units >= 1)
        glConfig.numTextureUnits = units;

    glStart.captureWidth = glConfig.vidWidth;
    glStart.captureHeight = glConfig.vidHeight;
    ri.CL_SetScreenScale(1.0f, glStart.captureWidth, glStart.captureHeight);
    R_InitFramebuffers();

    // Three steps in rising priority: the platform reports what it can do, an active framebuffer
    // counts as gamma support regardless of that, and r_ignorehwgamma overrides both.
    // R_InitFramebuffers must have run, since framebufferActive is read here.
    glConfig.deviceSupportsGamma = 0;
    ri.GLW_InitGamma(&glConfig);
    if (glStart.framebufferActive)
        glConfig.deviceSupportsGamma = 1;
    if (r_ignorehwgamma->integer)
        glConfig.deviceSupportsGamma = 0;
}

// Fills one period of each wave. The entries are built in rising order because the later parts of
// the triangle are derived from earlier ones.
static void R_BuildWaveTables(void) {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        // The step is 360 / 1023, so index 1023 lands on 360 degrees and index 256 on about 90.09
        // rather than exactly 90.
        float degrees = (float)i * 0.35190615f;
        tr_sinTable[i] = (float)sin((double)degrees * (Y_PI / 180.0));
        tr_squareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        // Rises from 0 to just under 1, while the inverse falls from 1 to just above 0.
        tr_sawToothTable[i] = (float)i / FUNCTABLE_SIZE;
        tr_inverseSawToothTable[i] = 1.0f - tr_sawToothTable[i];
        // The first quarter climbs from 0 towards 1, the second mirrors it downwards and the
        // second half repeats the first negated. One eighth of the way in the value is 0.5, at
        // three eighths 1 - 0.5 = 0.5, and at five eighths -0.5.
        if (i < FUNCTABLE_SIZE / 4)
            tr_triangleTable[i] = (float)i / (FUNCTABLE_SIZE / 4);
        else if (i < FUNCTABLE_SIZE / 2)
            tr_triangleTable[i] = 1.0f - tr_triangleTable[i - FUNCTABLE_SIZE / 4];
        else
            tr_triangleTable[i] = -tr_triangleTable[i - FUNCTABLE_SIZE / 2];
    }
}

// Puts GL into a known state through direct calls. R_Init clears glState just before, so the
// recorded state and the real one start out together.
void GL_SetDefaultState(void) {
    yglClearDepth(1.0);
    yglCullFace(GL_FRONT);
    yglColor4f(1, 1, 1, 1);
    // Unit 1 is prepared first and left with texturing off. Unit 0 is selected again at the end,
    // so the calls that follow act on unit 0.
    if (R_MultitextureUsable()) {
        GL_SelectTexture(1);
        R_SetTextureMode(r_textureMode->string);
        GL_TexEnv(GL_MODULATE);
        yglDisable(GL_TEXTURE_2D);
        GL_SelectTexture(0);
    }
    yglEnable(GL_TEXTURE_2D);
    R_SetTextureMode(r_textureMode->string);
    GL_TexEnv(GL_MODULATE);
    yglShadeModel(GL_SMOOTH);
    yglDepthFunc(GL_LEQUAL);
    yglEnableClientState(GL_VERTEX_ARRAY);
    // Records what the direct calls below establish: depth writes on and the depth test off. A
    // change to one side needs the same change to the other.
    glState.stateBits = GLS_DEPTHTEST_DISABLE | GLS_DEPTHMASK_TRUE;
    yglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    yglDepthMask(GL_TRUE);
    yglDisable(GL_DEPTH_TEST);
    yglEnable(GL_SCISSOR_TEST);
    yglDisable(GL_CULL_FACE);
    yglDisable(GL_BLEND);
}

// Builds the renderer state anew on each registration. Cvars come before the memory sizing and GL,
// and GL before images, shaders and the other resources.
void R_Init(void) {
    ri.Print(PRINT_ALL, "----- R_Init -----\n");
    memset(&tr, 0, sizeof(tr));
    memset(&backEnd, 0, sizeof(backEnd));
    memset(&tess, 0, sizeof(tess));
    // Has to follow the clearing of tess, which would otherwise wipe it back to zero.
    memset(tess.white255, 255, sizeof(tess.white255));

    R_BuildWaveTables();
    R_BuildFogTable();
    R_InitNoiseTables();
    R_Register();

    // Negative settings count as 0, so they cannot shrink the block below the size of BackEndData.
    int maxPolys = r_maxpolys->integer > 0 ? r_maxpolys->integer : 0;
    int maxPolyVerts = r_maxpolyverts->integer > 0 ? r_maxpolyverts->integer : 0;
    // 8 more: the scene aligns its poly records behind the block.
    int64_t size = (int64_t)sizeof(BackEndData) + 8 + 24 * (int64_t)maxPolys + 24 * (int64_t)maxPolyVerts;
    // The sum is kept in 64 bits because it can exceed an int: 100000000 polys alone need
    // 2400000000 bytes, above the limit of 2147483632. Past this test the cast to int below loses
    // nothing.
    if (size > 0x7FFFFFF0)
        ri.Error(ERROR_DROP, "R_Init: r_maxpolys %i and r_maxpolyverts %i are too large", maxPolys, maxPolyVerts);
    backEndData = (BackEndData *)ri.Hunk_Alloc((int)size, HUNK_PREFER_LOW);
    backEndData->commands.used = 0;

    // A width of 0 means that GL is not open: either this is the first start or RE_Shutdown
    // cleared glConfig. Otherwise the existing context and its function pointers are reused.
    if (glConfig.vidWidth == 0)
        R_InitOpenGL();
    R_PrintGfxInfo();
    memset(&glState, 0, sizeof(glState));
    glState.faceCulling = -1;
    GL_SetDefaultState();

    R_StartImages();
    R_InitializeShaders();
    R_StartSkins();
    R_StartFonts();
    R_StartModels();
    R_InitSceneArrays();
    R_ResetFlares();

    // An error left over from start-up is only reported, unlike in GL_CheckErrors, where it is
    // fatal.
    GLenum error = yglGetError();
    if (error != GL_NO_ERROR)
        ri.Print(PRINT_WARNING, "glGetError() = 0x%x\n", error);
    ri.Print(PRINT_ALL, "----- finished R_Init -----\n");
}

// [SECTION] registration and shutdown

void RE_StartRegistration(GLConfiguration *config) {
    R_Init();
    // Copied after R_Init so that the caller sees the values found during GL start-up. A null
    // config skips the copy.
    if (config)
        *config = glConfig;
    R_FlushCommandList();
    RE_ResetScene();
    // Set last: R_Init clears tr, so if start-up is broken off by an error the flag is still 0 and
    // RE_Shutdown leaves out the flush and the texture release.
    tr.registered = 1;
}

// Sends out the pending commands before binding the main framebuffer. The image pass is left out
// when the system reports low physical memory.
void RE_FinishRegistration(void) {
    R_FlushCommandList();
    R_BindMainFramebuffer();
    if (!ri.Sys_LowPhysicalMemory())
        RB_DrawImageViewer();
}

// Code 0 releases the resources but keeps GL open for the next registration. Other codes close GL
// as well, and 2 passes true to the platform's shutdown call.
void RE_Shutdown(int code) {
    ri.Print(PRINT_ALL, "RE_Shutdown( %i )\n", code);
    static const char *const commands[] = {"modellist", "screenshotBMP", "screenshotJPEG", "screenshot",
                                           "imagelist", "shaderlist",    "skinlist",       "gfxinfo"};
    for (const char *name : commands)
        ri.Cmd_RemoveCommand(name);
    // These steps apply only after a completed registration. Commands are flushed before the
    // buffers and textures they may use are released.
    if (tr.registered) {
        R_FlushCommandList();
        R_FreeWorldVertexBuffer();
        R_FreeAllTextures();
    }
    R_StopFonts();
    if (code == 0) {
        tr.registered = 0;
        return;
    }
    // Framebuffers and programs are released while the context still exists; the function pointers
    // are cleared only after the platform has closed it.
    R_DeleteFramebuffers();
    R_ShutdownPrograms();
    ri.GLW_ShutdownOpenGL(code == 2);
    R_ClearProcTables();
    // This sets vidWidth to 0, which is what makes the next R_Init open GL again.
    memset(&glConfig, 0, sizeof(glConfig));
    tr.registered = 0;
    memset(&glState, 0, sizeof(glState));
}

// [SECTION] reports

void R_PrintGfxInfo(void) {
    ri.Print(PRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorString);
    ri.Print(PRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererString);
    ri.Print(PRINT_ALL, "GL_VERSION: %s\n", glConfig.versionString);
    ri.Print(PRINT_DEVELOPER, "GL_EXTENSIONS: ");
    char piece[1024];
    // The extension string can be longer than the buffer, so it goes out in pieces of at most 1023
    // characters: 2500 characters print as 1023, 1023 and 454. Advancing by the length copied
    // neither drops nor repeats text.
    for (const char *at = glStart.extensions; *at;) {
        Y_strncpyz(piece, at, sizeof(piece));
        ri.Print(PRINT_DEVELOPER, "%s", piece);
        at += strlen(piece);
    }
    ri.Print(PRINT_DEVELOPER, "\n");
    ri.Print(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureSize);
    ri.Print(PRINT_ALL, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.numTextureUnits);
    ri.Print(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colorBits,
             glConfig.depthBits, glConfig.stencilBits);
    int mode;
    const char *word;
    if (glConfig.isFullscreen) {
        const char *modeText = ri.Cvar_StringValue("r_modeFullscreen");
        // An empty r_modeFullscreen falls back to r_mode, while a text such as "3" takes
        // precedence over it.
        mode = modeText[0] ? atoi(modeText) : ri.Cvar_IntegerValue("r_mode");
        word = "fullscreen";
    } else {
        mode = ri.Cvar_IntegerValue("r_mode");
        word = "windowed";
    }
    // With render scaling on, the size rendered and the size of the window differ, so both are
    // printed.
    if (fboState.renderScale)
        ri.Print(PRINT_ALL, "RENDER: %d x %d, MODE: %d, %d x %d %s hz:", glConfig.vidWidth, glConfig.vidHeight, mode,
                 fboState.windowWidth, fboState.windowHeight, word);
    else
        ri.Print(PRINT_ALL, "MODE: %d, %d x %d %s hz:", mode, glConfig.vidWidth, glConfig.vidHeight, word);
    if (glConfig.displayFrequency)
        ri.Print(PRINT_ALL, "%d\n", glConfig.displayFrequency);
    else
        ri.Print(PRINT_ALL, "N/A\n");
    ri.Print(PRINT_ALL, "GAMMA: %s w/ %d overbright bits\n", glConfig.deviceSupportsGamma ? "hardware" : "software",
             tr_overbrightShift);
    ri.Print(PRINT_ALL, "CPU: %s\n", ri.Cvar_StringValue("sys_cpustring"));
    ri.Print(PRINT_ALL, "rendering primitives: ");
    switch (r_primitives->integer) {
    // Setting 0 is the automatic choice, and the text depends on whether compiled vertex arrays
    // were found.
    case 0:
        ri.Print(PRINT_ALL, yglLockArraysEXT ? "single glDrawElements\n" : "multiple glArrayElement\n");
        break;
    case 1: ri.Print(PRINT_ALL, "multiple glArrayElement\n"); break;
    case 2: ri.Print(PRINT_ALL, "single glDrawElements\n"); break;
    case 3: ri.Print(PRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"); break;
    case -1: ri.Print(PRINT_ALL, "none\n"); break;
    default: break;
    }
    ri.Print(PRINT_ALL, "texturemode: %s\n", r_textureMode->string);
    ri.Print(PRINT_ALL, "picmip: %d%s\n", r_picmip->integer, r_nomip->integer ? ", worldspawn only" : "");
    ri.Print(PRINT_ALL, "texture bits: %d\n", r_texturebits->integer);
    ri.Print(PRINT_ALL, "multitexture: %s\n", yglActiveTextureARB ? "enabled" : "disabled");
    ri.Print(PRINT_ALL, "compiled vertex arrays: %s\n", yglLockArraysEXT ? "enabled" : "disabled");
    ri.Print(PRINT_ALL, "texenv add: %s\n", glConfig.textureEnvAddAvailable ? "enabled" : "disabled");
    ri.Print(PRINT_ALL, "compressed textures: %s\n", glConfig.textureCompression ? "enabled" : "disabled");
    if (r_vertexLight->integer)
        ri.Print(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
    if (r_finish->integer)
        ri.Print(PRINT_ALL, "Forcing glFinish\n");
}

void GL_CheckErrors(void) {
    // The error is fetched before the cvar is tested, so an ignored error is still taken out of GL
    // and does not turn up in a later check.
    GLenum error = yglGetError();
    if (error == GL_NO_ERROR || r_ignoreGLErrors->integer)
        return;
    char text[32];
    switch (error) {
    case GL_INVALID_ENUM: Y_strncpyz(text, "GL_INVALID_ENUM", sizeof(text)); break;
    case GL_INVALID_VALUE: Y_strncpyz(text, "GL_INVALID_VALUE", sizeof(text)); break;
    case GL_INVALID_OPERATION: Y_strncpyz(text, "GL_INVALID_OPERATION", sizeof(text)); break;
    case GL_STACK_OVERFLOW: Y_strncpyz(text, "GL_STACK_OVERFLOW", sizeof(text)); break;
    case GL_STACK_UNDERFLOW: Y_strncpyz(text, "GL_STACK_UNDERFLOW", sizeof(text)); break;
    case GL_OUT_OF_MEMORY: Y_strncpyz(text, "GL_OUT_OF_MEMORY", sizeof(text)); break;
    // Codes without a name here are shown as a decimal number.
    default: Com_sprintf(text, sizeof(text), "%i", (int)error); break;
    }
    ri.Error(ERROR_FATAL, "GL_CheckErrors: %s", text);
}
