// Fuzz target of the IQM loader.
#define MODEL_LOADER(m, f, n) R_LoadIQM(m, f, n, "fuzz.iqm")
#define MODEL_TOUCH TouchIQM
#include "tests/renderer/fuzz_models.inc"
