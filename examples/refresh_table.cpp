// refresh-table: a host that loads ZELV at run time and prints the refresh table of a trade file.
//
//   refresh-table LIBRARY TRADES.csv
//
// LIBRARY is the shared library's file name or path, opened with the platform loader as any
// host would open it. TRADES.csv starts with the header line "series,time" and holds one trade
// per line: the series' name and an integer time stamp. Lines of different series may come in
// any order; within a series the stamps must not decrease. The table has a header row, then one
// row per refresh point: the refresh time and every series' count of trades at or before it.
#include "zelv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using RefreshPointsFn = decltype(&refreshpoints);

struct Series {
  std::string name;
  std::vector<std::int32_t> stamps;
  std::size_t last_line = 0; // line of the latest stamp, for error messages
};

struct Trades {
  std::vector<Series> series; // in order of first appearance in the file
};

// Prints "refresh-table: <message>" on one line of stderr.
void complain(const std::string& message) {
  std::fprintf(stderr, "refresh-table: %s\n", message.c_str());
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<std::int32_t> parse_stamp(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

Series& series_named(Trades& trades, std::string_view name) {
  const auto found = std::find_if(trades.series.begin(), trades.series.end(),
                                  [&](const Series& s) { return s.name == name; });
  if (found != trades.series.end()) {
    return *found;
  }
  return trades.series.emplace_back(Series{std::string(name), {}, 0});
}

// Reads the trade file; on any fault prints one line naming the file and line and returns none.
std::optional<Trades> read_trades(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    complain(path + ": cannot open: " + std::strerror(errno));
    return std::nullopt;
  }
  const auto fail = [&](std::size_t line, const std::string& message) {
    complain(path + ":" + std::to_string(line) + ": " + message);
    return std::nullopt;
  };

  Trades trades;
  std::string text;
  std::size_t line = 0;
  bool seen_header = false;
  while (std::getline(file, text)) {
    ++line;
    const std::string_view content = trim(text);
    if (content.empty()) {
      continue;
    }
    if (!seen_header) {
      if (content != "series,time") {
        return fail(line, "expected the header line \"series,time\"");
      }
      seen_header = true;
      continue;
    }
    const auto comma = content.find(',');
    if (comma == std::string_view::npos || content.find(',', comma + 1) != std::string_view::npos) {
      return fail(line, "expected two fields, \"series,time\"");
    }
    const std::string_view name = trim(content.substr(0, comma));
    const std::string_view stamp_text = trim(content.substr(comma + 1));
    if (name.empty()) {
      return fail(line, "empty series name");
    }
    const auto stamp = parse_stamp(stamp_text);
    if (!stamp) {
      return fail(line, "time stamp \"" + std::string(stamp_text) +
                            "\" is not an integer between -2147483648 and 2147483647");
    }
    Series& series = series_named(trades, name);
    if (!series.stamps.empty() && *stamp < series.stamps.back()) {
      return fail(line, "series " + series.name + " is not sorted: " + std::to_string(*stamp) +
                            " comes after " + std::to_string(series.stamps.back()) + " (line " +
                            std::to_string(series.last_line) + ")");
    }
    series.stamps.push_back(*stamp);
    series.last_line = line;
  }
  if (file.bad()) {
    complain(path + ": cannot read: " + std::strerror(errno));
    return std::nullopt;
  }
  if (!seen_header) {
    complain(path + ": empty, expected the header line \"series,time\"");
    return std::nullopt;
  }
  if (trades.series.empty()) {
    return fail(line, "no trades");
  }
  return trades;
}

// The refresh table: refresh[k] and, for every series s, counts[s][k].
struct Table {
  std::vector<std::int32_t> refresh;
  std::vector<std::vector<std::int32_t>> counts;
};

// Lays the series out as the library takes them, calls it, and unpacks its column-major matrix.
std::optional<Table> sample(RefreshPointsFn refreshpoints_fn, const Trades& trades) {
  std::vector<std::int32_t> times;
  std::vector<std::int32_t> starts{0};
  std::size_t shortest = SIZE_MAX;
  for (const Series& series : trades.series) {
    times.insert(times.end(), series.stamps.begin(), series.stamps.end());
    shortest = std::min(shortest, series.stamps.size());
    if (times.size() > INT32_MAX) {
      complain("too many trades for 32-bit offsets");
      return std::nullopt;
    }
    starts.push_back(static_cast<std::int32_t>(times.size()));
  }
  const auto nseries = static_cast<std::int32_t>(trades.series.size());
  // The number of refresh points never exceeds the shortest series' length.
  const auto maxpoints = static_cast<std::int32_t>(shortest);
  std::vector<std::int32_t> refresh(shortest);
  std::vector<std::int32_t> positions(shortest * trades.series.size());
  std::int32_t npoints = 0;
  refreshpoints_fn(times.data(), starts.data(), refresh.data(), &nseries, &npoints,
                   positions.data(), &maxpoints);

  Table table;
  const auto rows = static_cast<std::size_t>(npoints);
  table.refresh.assign(refresh.begin(), refresh.begin() + npoints);
  for (std::size_t s = 0; s < trades.series.size(); ++s) {
    const auto column = positions.begin() + static_cast<std::ptrdiff_t>(s * shortest);
    table.counts.emplace_back(column, column + static_cast<std::ptrdiff_t>(rows));
  }
  return table;
}

void print_table(const Trades& trades, const Table& table) {
  std::vector<int> widths;
  std::printf("%10s", "refresh");
  for (const Series& series : trades.series) {
    widths.push_back(std::max(8, static_cast<int>(series.name.size())));
    std::printf("  %*s", widths.back(), series.name.c_str());
  }
  std::printf("\n");
  for (std::size_t k = 0; k < table.refresh.size(); ++k) {
    std::printf("%10d", static_cast<int>(table.refresh[k]));
    for (std::size_t s = 0; s < trades.series.size(); ++s) {
      std::printf("  %*d", widths[s], static_cast<int>(table.counts[s][k]));
    }
    std::printf("\n");
  }
}

// Opens the library by file name and looks `refreshpoints` up, as any host does.
RefreshPointsFn load_refreshpoints(const std::string& library) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(library.c_str());
  if (module == nullptr) {
    complain(library + ": cannot load (error " + std::to_string(GetLastError()) + ")");
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "refreshpoints");
#else
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    complain(std::string("cannot load ") + dlerror());
    return nullptr;
  }
  void* symbol = dlsym(module, "refreshpoints");
#endif
  if (symbol == nullptr) {
    complain(library + ": does not export refreshpoints");
    return nullptr;
  }
  // The platform loader hands out data pointers; converting one to the function's type is how
  // every run-time host calls into a shared library.
  RefreshPointsFn function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol));
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: refresh-table LIBRARY TRADES.csv\n");
    return 2;
  }
  const auto trades = read_trades(argv[2]);
  if (!trades) {
    return 1;
  }
  const RefreshPointsFn refreshpoints_fn = load_refreshpoints(argv[1]);
  if (refreshpoints_fn == nullptr) {
    return 1;
  }
  const auto table = sample(refreshpoints_fn, *trades);
  if (!table) {
    return 1;
  }
  print_table(*trades, *table);
  return 0;
}
