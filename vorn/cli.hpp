#pragma once
// Option table, parser, help screen and usage errors of the command line.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn {

// What the parser yields for one command line: the positional arguments and every
// option's value by long name (options not given hold their initial value).
struct Context {
  std::vector<std::string> args;
  std::map<std::string, std::string> strings;
  std::map<std::string, int64_t> ints;
  std::map<std::string, bool> bools;
  std::map<std::string, std::vector<std::string>> lists;

  std::string firstArg() const { return args.empty() ? std::string() : args.front(); }
  std::string String(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  bool Bool(const std::string& name) const;
  std::vector<std::string> StringSlice(const std::string& name) const;
};

// Runs the whole command line (argv without the program path) and returns the process's
// exit status. Help, version and usage errors are written here.
int runCli(const std::vector<std::string>& arguments);

}  // namespace vorn
