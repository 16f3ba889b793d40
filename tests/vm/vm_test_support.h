// Support for the VM tests of every back end: engine start-up with a game
// folder of its own, installing assembled images where the loader looks, and
// checking the expectation lines of the assembled programs (the manifest that
// tools/yvmasm.py writes next to them).
#pragma once

#include <string>
#include <vector>

#include "vm/vm.h"

struct ManifestLine {
    std::string image;  // file stem in the assembled folder
    std::string scope;  // "all" (bytecode and native), "vm" (bytecode), "interp" (interpreter texts)
    std::string text;   // "call ...", "word ...", "refuse ...", "prints ..."
};

// Starts the engine once and points the file search at a folder named for
// this test program.
void VmTestStart(const char *testName);
// <binary dir>/vm/<which>: "programs" (runnable) or "images" (malformed).
std::string AssembledDir(const char *which);
std::vector<ManifestLine> LoadManifest(const char *which);
// The folder the loader reads "vm/<name>.yvm" and native libraries from.
std::string GameDir();
// Makes <image>.yvm (with its .jts and .map, when they exist) the files of
// slot stem (e.g. "yagame"); removes files of that stem left by earlier cases.
void InstallImage(const char *which, const std::string &image, const char *stem = "yagame");
void WriteGameFile(const std::string &relative, const void *data, size_t size);
void RemoveGameFile(const std::string &relative);
bool CopyFile(const std::string &from, const std::string &to);

// Runs a "call" or "word" line against vm. Empty when it holds, else why not.
std::string CheckManifestLine(VirtualMachine *vm, const std::string &text);
// A float system-call argument from its 32-bit pattern, and a float result back.
float VmArgFloat(intptr_t word);
intptr_t VmFloatResult(float value);
// Text of the last error (drop) raised.
std::string LastErrorText();
