#pragma once

// Where the build tree that built a test program keeps the programs and generated data its tests
// run or read. Each test program defines the ones it uses in a source CMake generates
// (sonnarius_build_paths), so that no compile of test code carries the tree's absolute path.
// Any thread.
namespace sonnarius::build_tree {

extern const char* const sntool;        // the developer command
extern const char* const perfHost;      // the player, SonnariusPerfHost
extern const char* const perfTest;      // the launcher, SonnariusPerfTest
extern const char* const fakeHost;      // the launcher tests' stand-in for the player
extern const char* const testKeyboard;  // a JACK MIDI keyboard played from standard input
extern const char* const hangingJack;   // a JACK library whose client open never returns (preloaded)
extern const char* const hangingJackClose;  // a JACK library whose client close never returns (preloaded)
extern const char* const hangingDrive;  // a C library whose statvfs and statfs never return (preloaded)
extern const char* const perftestPack;  // the data pack tools/packgen generated
extern const char* const perftestMidi;  // the MIDI piece tools/packgen generated
// The data pack harness's input whose LZMS stream makes the system's decoder fault: its first byte
// picks the harness's reader, the envelope follows.
extern const char* const lzmsDecoderFault;

}  // namespace sonnarius::build_tree
