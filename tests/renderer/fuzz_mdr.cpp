// Fuzz target of the MDR loader.
#define MODEL_LOADER(m, f, n) R_LoadMDR(m, f, n, "fuzz.mdr")
#define MODEL_TOUCH TouchMDR
#include "tests/renderer/fuzz_models.inc"
