// What the benchmark programs share: a scratch folder, a reporter that keeps each benchmark's
// median for the ratios printed at the end, and the running and timing of a peer's command.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace lumra::bench {

// A fresh folder for the run, removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumra-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // A new, empty subfolder.
  std::string fresh(const std::string& name) {
    std::string path = path_ + "/" + name + "-" + std::to_string(++count_);
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::string path_;
  int count_ = 0;
};

// The one scratch folder of the program.
inline ScratchDir& Scratch() {
  static ScratchDir dir;
  return dir;
}

// Cleans up after the program however it ends, a crash or a kill included: a helper process
// waits for this one to be gone, then runs `cleanup` (stopping a server the run started, say)
// and removes the scratch folder. Call it first in main, before any thread starts; false when
// the helper could not be started.
inline bool CleanUpAfterAnyExit(std::function<void()> cleanup = {}) {
  const std::string folder = Scratch().path();
  int alive[2];
  // Close-on-exec: no process the run starts may keep the pipe open after the run is gone.
  if (::pipe2(alive, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(alive[1]);
    // A Ctrl-C or a hang-up meant for the run must not stop the cleaning.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    char byte;
    while (::read(alive[0], &byte, 1) != 0) {
    }
    if (cleanup) cleanup();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ::_exit(0);
  }
  ::close(alive[0]);
  // The write end stays open, unused, until this process ends.
  return true;
}

// benchmark::Initialize with the repetitions of all benchmarks taking turns, so that a change in
// the machine's load between ours and the peer's weighs on both alike (a flag on the command line
// still wins). False when an argument is unknown.
inline bool InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints as usual and keeps the time per iteration of each benchmark, by its full name
// ("BM_Name", "BM_Name/capture" or "BM_Name/arg:1"): the median when the run has repetitions,
// else the single figure. Real time, or CPU time for single-threaded work that other load on
// the machine would otherwise blur.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  enum class Time { Real, Cpu };
  // Colours only on a terminal, so that saved output stays plain text.
  explicit MedianReporter(Time time = Time::Real)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), time_(time) {}

  // The machine's description once, though TakeTurns starts a run per turn.
  bool ReportContext(const Context& context) override {
    if (contextShown_) return true;
    contextShown_ = true;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double time = time_ == Time::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = time;
        fromMedian_[name] = true;
      } else if (run.run_type == Run::RT_Iteration) {
        turns_[name].push_back(time);
        if (!fromMedian_[name]) times_[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The times of every single run of a benchmark, in the order they ran (one per turn when run
  // by TakeTurns).
  const std::vector<double>& turns(const std::string& name) const {
    static const std::vector<double> none;
    auto it = turns_.find(name);
    return it == turns_.end() ? none : it->second;
  }

  std::optional<double> time(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }
  // Our time over the peer's: below 1.0 means faster than the peer.
  std::optional<double> ratio(const std::string& ours, const std::string& peer) const {
    auto a = time(ours), b = time(peer);
    if (!a || !b) return std::nullopt;
    return *a / *b;
  }

 private:
  Time time_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> fromMedian_;
  std::map<std::string, std::vector<double>> turns_;
  bool contextShown_ = false;
};

// How many rounds a comparison takes at least: fewer would leave its median and spread to chance.
inline constexpr int kMinTurns = 5;

// The rounds asked for with --turns=N on the command line (removed from argv, so that
// benchmark::Initialize does not see it), at least kMinTurns; `fallback` when absent. Zero when
// the value is not a number.
inline int TurnsFromCommandLine(int* argc, char** argv, int fallback) {
  int turns = fallback;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--turns=", 0) == 0) {
      try {
        turns = std::stoi(argument.substr(8));
      } catch (const std::exception&) {
        std::fprintf(stderr, "--turns takes a number\n");
        return 0;
      }
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  return std::max(turns, kMinTurns);
}

// A kilobyte figure of /proc/PID/status ("VmRSS", "VmHWM"); nullopt when the process is gone.
inline std::optional<double> StatusKilobytes(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  return std::nullopt;
}

// The same figure of this process; -1 when it has none.
inline long SelfKilobytes(const char* field) {
  return static_cast<long>(StatusKilobytes(getpid(), field).value_or(-1));
}

// A program's start: its rounds (TurnsFromCommandLine), then Google Benchmark's own flags.
// Zero when the command line is wrong (after saying why).
inline int StartTurns(int* argc, char** argv, int fallback) {
  const int turns = TurnsFromCommandLine(argc, argv, fallback);
  if (turns == 0) return 0;
  benchmark::Initialize(argc, argv);
  return benchmark::ReportUnrecognizedArguments(*argc, argv) ? 0 : turns;
}

// A benchmark's name (as MedianReporter keys it) as a filter matching it alone, whatever
// suffixes its registration adds ("/iterations:1/manual_time").
inline std::string ExactFilter(const std::string& name) {
  std::string filter = "^";
  for (char c : name) {
    if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) filter += '\\';
    filter += c;
  }
  return filter + "(/|$)";
}

// One comparison: our benchmark and the peer's, by full name.
struct Pair {
  std::string label;
  std::string ours;
  std::string peer;
};

// The times of each pair's rounds, by its label: ours and the peer's, one entry per round in
// which both sides ran without error.
using Rounds = std::map<std::string, std::vector<std::pair<double, double>>>;

// Runs every pair's two sides in turns, `turns` rounds: each round runs each side once, ours
// first in even rounds and the peer's first in odd ones, so that a change in the machine's load
// or a cache one side warmed weighs on both alike. Each run is one repetition, so benchmarks
// run this way register no Repetitions of their own.
inline Rounds TakeTurns(MedianReporter& reporter, const std::vector<Pair>& pairs, int turns) {
  Rounds rounds;
  auto runOnce = [&reporter](const std::string& name) -> std::optional<double> {
    const std::size_t before = reporter.turns(name).size();
    benchmark::RunSpecifiedBenchmarks(&reporter, ExactFilter(name));
    const std::vector<double>& times = reporter.turns(name);
    if (times.size() == before) return std::nullopt;
    return times.back();
  };
  for (int round = 0; round < turns; ++round) {
    for (const Pair& pair : pairs) {
      std::optional<double> ours, peer;
      if (round % 2 == 0) {
        ours = runOnce(pair.ours);
        peer = runOnce(pair.peer);
      } else {
        peer = runOnce(pair.peer);
        ours = runOnce(pair.ours);
      }
      if (ours && peer) rounds[pair.label].emplace_back(*ours, *peer);
    }
  }
  return rounds;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The ratios of a pair's rounds, ours over the peer's: their median and spread.
struct TurnRatio {
  double median = 0;
  double low = 0;
  double high = 0;
  double oursMedian = 0;
  double peerMedian = 0;
  std::size_t rounds = 0;
};

// Nothing when the pair has no round in which both sides ran.
inline std::optional<TurnRatio> RatioOfTurns(const Rounds& rounds, const std::string& label) {
  auto it = rounds.find(label);
  if (it == rounds.end() || it->second.empty()) return std::nullopt;
  std::vector<double> ratios, ours, peer;
  for (const auto& [a, b] : it->second) {
    ratios.push_back(a / b);
    ours.push_back(a);
    peer.push_back(b);
  }
  TurnRatio result;
  result.median = Median(ratios);
  result.low = *std::min_element(ratios.begin(), ratios.end());
  result.high = *std::max_element(ratios.begin(), ratios.end());
  result.oursMedian = Median(ours);
  result.peerMedian = Median(peer);
  result.rounds = ratios.size();
  return result;
}

// Prints each pair's median ratio with its spread (lowest .. highest round) and both sides'
// median times in the benchmarks' unit; false when a pair lost a round to an error.
inline bool PrintRatios(const Rounds& rounds, const std::vector<Pair>& pairs, int turns) {
  bool complete = true;
  std::printf("\nours / peer by round (below 1.0: ours faster)\n");
  for (const Pair& pair : pairs) {
    std::optional<TurnRatio> ratio = RatioOfTurns(rounds, pair.label);
    if (!ratio) {
      std::printf("%-46s no round completed\n", pair.label.c_str());
      complete = false;
      continue;
    }
    if (ratio->rounds != static_cast<std::size_t>(turns)) complete = false;
    std::printf(
        "%-46s median %.2f, spread %.2f .. %.2f over %zu of %d rounds (medians %.1f / %.1f)\n",
        pair.label.c_str(), ratio->median, ratio->low, ratio->high, ratio->rounds, turns,
        ratio->oursMedian, ratio->peerMedian);
  }
  return complete;
}

// A program's end: the pairs in turns, then their ratios; the exit status (1 when a pair lost a
// round).
inline int FinishTurns(MedianReporter& reporter, const std::vector<Pair>& pairs, int turns) {
  const Rounds rounds = TakeTurns(reporter, pairs, turns);
  benchmark::Shutdown();
  return PrintRatios(rounds, pairs, turns) ? 0 : 1;
}

// The CPUs this process may run on, in order.
inline std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
  }
  return cpus;
}

// Keeps the calling thread, and the threads it starts from now on, to cpus; false when the
// system refused.
inline bool PinToCpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Runs a command found on PATH and waits for it; true when it exits with 0. Its standard output
// goes to *output when given, else nowhere.
inline bool RunCommand(std::vector<std::string> arguments, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (output && ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(out[1]);
    if (rc == 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
    }
    ::close(out[0]);
  }
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times each iteration of `work` (a peer's process, spawn to exit) by hand, for a benchmark
// registered with UseManualTime(); an iteration whose work fails marks the benchmark failed.
template <class Work>
void TimeEachIteration(benchmark::State& state, const char* failure, Work&& work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const auto end = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError(failure);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// Registration for a long run timed by hand: one iteration per repetition, in milliseconds,
// aggregates only (`->Apply(ManualRepetitions<7>)`).
template <int Repetitions>
void ManualRepetitions(benchmark::internal::Benchmark* benchmark) {
  benchmark->Iterations(1)
      ->Repetitions(Repetitions)
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Registration for a side run by TakeTurns and timed by hand: one iteration, in milliseconds.
inline void ManualTurn(benchmark::internal::Benchmark* benchmark) {
  benchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace lumra::bench
