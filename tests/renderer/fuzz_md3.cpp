// Fuzz target of the MD3 loader (one LOD file).
#define MODEL_LOADER(m, f, n) R_LoadMD3(m, 0, f, n, "fuzz.md3")
#define MODEL_TOUCH TouchMD3
#include "tests/renderer/fuzz_models.inc"
