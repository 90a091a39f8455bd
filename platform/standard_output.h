#pragma once

// A program's result on standard output is only given when it was written: a full device
// (>/dev/full), a closed descriptor (>&-) or a pipe's reader that left make the flush at the end
// fail, and the program says so on standard error and ends with exit code 1 instead of ending as
// if the result had been seen.
namespace sonnarius::platform {

// At the start of main, before any file is opened: a standard descriptor (0, 1, 2) that is closed
// gets /dev/null in its place, opened so that a write into it fails (standard output's and
// error's read-only), so that no file the program opens takes its number and a result written
// there is never lost without a word.
void guardStandardDescriptors();

// At the end of main: flushes standard output (C's and C++'s streams); when it, or any write
// before it, failed, says on standard error "<program>: the result could not be written to
// standard output (<why>)" and returns 1 in place of 0 (a code other than 0 is kept). Else `code`.
int finishStandardOutput(const char* program, int code);

}  // namespace sonnarius::platform
