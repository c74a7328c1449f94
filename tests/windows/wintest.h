// A very small check harness for the Windows test program. Each case runs in a process of
// its own (the runner script gives every case a hard time-out), so a case is a plain
// function that reports its failures on stderr and returns whether it passed.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace wintest {

struct Case {
  std::string name;  // "area.what.file", unique
  std::function<bool()> run;
};

// Media and reference folder (a Windows path, no trailing separator), set by main.
const std::string& MediaDir();
void SetMediaDir(const std::string& dir);
// MediaDir() + "\\" + name.
std::string MediaPath(const std::string& name);
// The folder the test program was started from, where the DLLs lie.
std::string ProgramDir();

// Prints "FAIL: what" (and the calling thread's error records) and returns false.
bool Fail(const std::string& what);
// Prints the error records of the calling thread's core error stack, then clears it.
void DumpErrorRecords();

// Each area adds its cases, from a file of its own.
void AddExportCases(std::vector<Case>& cases);
void AddProbeCases(std::vector<Case>& cases);
void AddVideoCases(std::vector<Case>& cases);
void AddAudioCases(std::vector<Case>& cases);
void AddPageCases(std::vector<Case>& cases);

// "a b c" from any streamable values.
template <typename... T>
std::string Say(const T&... parts) {
  std::ostringstream out;
  ((out << parts), ...);
  return out.str();
}

}  // namespace wintest
