// Each deliverable exports the names of its export list (<library>.def) and nothing else,
// and two deliverables loaded into one process never bind to each other's internals.
// Besides its list a library may export only the platform's shared slots (last error,
// running objects), which every module carrying them shares with the program on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/test_support.h"

namespace {

using Names = std::set<std::string>;

struct Deliverable {
  std::string name;
  std::string file;
  std::string def;
};

std::vector<Deliverable> deliverables() {
  std::vector<Deliverable> rows;
  std::ifstream in(NVTEST_DELIVERABLES);
  std::string line;
  while (std::getline(in, line)) {
    Deliverable row;
    std::istringstream fields(line);
    if (std::getline(fields, row.name, '\t') && std::getline(fields, row.file, '\t') &&
        std::getline(fields, row.def, '\t')) {
      rows.push_back(row);
    }
  }
  return rows;
}

std::string trim(const std::string& text) {
  const char* space = " \t\r";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The names of a module definition as the Windows linkers read it: "LIBRARY <name>",
// "EXPORTS", then one plain name a line; ';' starts a comment. A misshapen list fails the
// test where it is read.
Names export_list(const Deliverable& library) {
  std::ifstream in(library.def);
  EXPECT_TRUE(in) << "cannot read " << library.def;
  Names names;
  enum { kStart, kLibrary, kExports } state = kStart;
  const std::regex plain_name("[A-Za-z_][A-Za-z0-9_]*");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    const std::string where = library.def + ":" + std::to_string(number) + ": ";
    if (state == kStart) {
      EXPECT_EQ(line, "LIBRARY " + library.name) << where;
      state = kLibrary;
    } else if (state == kLibrary) {
      EXPECT_EQ(line, "EXPORTS") << where;
      state = kExports;
    } else {
      EXPECT_TRUE(std::regex_match(line, plain_name)) << where << "'" << line << "' is not a plain name";
      EXPECT_TRUE(names.insert(line).second) << where << line << " is listed twice";
    }
  }
  EXPECT_FALSE(names.empty()) << library.def << " lists no names";
  return names;
}

Names shared_slots() {
  std::ifstream in(NVTEST_SHARED_SLOTS);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Names names;
  const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) names.insert(it->str());
  return names;
}

std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// What the dynamic linker can bind to in the built file.
Names exported(const std::string& file) {
  std::istringstream lines(output_of(std::string(NVTEST_NM) + " -D --defined-only '" + file + "' 2>&1"));
  Names names;
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  return names;
}

// a without b (and without c).
Names without(const Names& a, const Names& b, const Names& c = {}) {
  Names out;
  for (const std::string& name : a) {
    if (!b.count(name) && !c.count(name)) out.insert(name);
  }
  return out;
}

std::string listing(const Names& names) {
  std::string out;
  for (const std::string& name : names) out += "\n  " + name;
  return out;
}

TEST(ExportList, EveryDeliverableExportsExactlyItsList) {
  const std::vector<Deliverable> libraries = deliverables();
  ASSERT_FALSE(libraries.empty()) << "no deliverables in " << NVTEST_DELIVERABLES;
  const Names shared = shared_slots();
  for (const Deliverable& library : libraries) {
    SCOPED_TRACE(library.name);
    const Names listed = export_list(library);
    const Names built = exported(library.file);
    EXPECT_EQ(without(built, listed, shared), Names{}) << "exported but not in " << library.def << ":"
                                                       << listing(without(built, listed, shared));
    EXPECT_EQ(without(listed, built), Names{}) << "listed in " << library.def << " but not exported:"
                                               << listing(without(listed, built));
  }
}

// The file a deliverable was built as.
std::string file_of(const std::string& name) {
  for (const Deliverable& library : deliverables()) {
    if (library.name == name) return library.file;
  }
  ADD_FAILURE() << name << " is no deliverable";
  return {};
}

// Libraries that carry the same internals: the first in the global scope, as a program
// linked against it has it, the second loaded after it. Each binding the dynamic linker
// makes from the second into the first is seen in its trace (LD_DEBUG=bindings).
TEST(SealedLibraries, TwoLibrariesInOneProcessBindOnlyToThemselves) {
  const std::pair<const char*, const char*> pairs[] = {
      {"qlserial24", "qlserial26"},
      {"qlupgrade24", "qlupgrade25"},
      {"qlcomm5", "qlfirmware5"},
      {"nvmockarmband", "nvcmdhook"},
  };
  const Names shared = shared_slots();
  for (const auto& [first_name, second_name] : pairs) {
    SCOPED_TRACE(std::string(first_name) + " then " + second_name);
    const std::string first = file_of(first_name);
    const std::string second = file_of(second_name);
    nvtest::TempFolder trace;
    const std::string command = "LD_DEBUG=bindings LD_DEBUG_OUTPUT='" + trace / "bindings" + "' '" +
                                NVTEST_TWO_LIBRARIES + "' '" + first + "' '" + second + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // "<pid>: binding file <second> [0] to <first> [0]: normal symbol `<name>' ..."
    const std::string from = "binding file " + second + " [0] to " + first + " [0]: ";
    Names crossed;
    bool traced = false;
    for (const auto& entry : std::filesystem::directory_iterator(trace.path())) {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        traced = traced || line.find("binding file " + second) != std::string::npos;
        size_t at = line.find(from);
        if (at == std::string::npos) continue;
        size_t open = line.find('`', at);
        size_t close = line.find('\'', open);
        if (open != std::string::npos && close != std::string::npos) {
          crossed.insert(line.substr(open + 1, close - open - 1));
        }
      }
    }
    ASSERT_TRUE(traced) << "the dynamic linker's trace shows no bindings of " << second;
    EXPECT_EQ(without(crossed, shared), Names{}) << second_name << " bound to " << first_name << "'s copies of:"
                                                 << listing(without(crossed, shared));
  }
}

}  // namespace
