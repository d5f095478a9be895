// What the benchmark programs share: a scratch folder, a reporter that keeps each benchmark's
// median for the ratios printed at the end, and the running and timing of a peer's command.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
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

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double time = time_ == Time::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = time;
        fromMedian_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !fromMedian_[name]) {
        times_[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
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
};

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

}  // namespace lumra::bench
