// Preparation of a long recording, measured against sox doing the plain
// conversion (`sox in.wav -r 16000 -c 1 out.wav`) on the same file in the
// same run. Both run as child processes so that wall time and peak resident
// memory are each program's own. Prints figures; asserts nothing.
//
// Runs for each length in --minutes (default 30, 60 and 120: past the 30 minutes the
// application accepts, to show how the cost grows with the length).
//
//   bench_prepare [--minutes N[,N...]] [--runs N] [--dir DIR] [--keep] [--no-verify]
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/steps.h"

namespace fs = std::filesystem;

namespace {

// Both constants feed the WAV header, the sample generator and the check in verify, so all three
// follow when one changes. The literal 44100 in the two prepare_wav calls and the two-channel
// mix-down in verify do not, and have to be kept in step by hand.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;

struct Options {
  std::vector<double> minutes{30, 60, 120};
  int runs = 3;
  fs::path dir;
  bool keep = false;
  // Turned off by --no-verify. Summary::same then stays true and cannot affect the exit status.
  bool verify = true;
};

// xorshift64*: fast and the same on every machine.
struct Rng {
  // The state must not be zero, because xorshift maps zero to itself. Each generate call starts a
  // new Rng from this seed, so a given length draws the same random sequence in every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor is 2^-53,
  // so the result lies in [0, 1) and never reaches 1.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

// Appends the low bytes of v, least significant first, as WAV requires, whatever the byte order of
// the machine. 44100 is 0xAC44, so with bytes = 4 it is written as 44 AC 00 00.
void put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Speech-like audio: voiced bursts of 0.3 to 2.5 s (a few harmonics of a
// gliding 90-230 Hz pitch, shaped into 4-6 syllables a second) separated by
// pauses of 0.15 to 1.6 s of quiet room noise, the right channel a slightly
// different mix of the left.
bool generate(const fs::path& path, std::uint64_t frames) {
  std::ofstream out(path, std::ios::binary);
  std::string header = "RIFF";
  // Four bytes a frame: 120 minutes are 317,520,000 frames or 1,270,080,000 bytes, which fits the
  // header's 32-bit size fields.
  const std::uint64_t data = frames * kChannels * 2;
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // data. verify skips exactly these 44 bytes, so an extra header chunk here would need a change
  // there.
  put(header, static_cast<std::uint32_t>(36 + data), 4);
  header += "WAVEfmt ";
  // A 16-byte format chunk with format 1, plain PCM. The byte rate below comes to 176,400 and the
  // frame size to 4.
  put(header, 16, 4);
  put(header, 1, 2);
  put(header, kChannels, 2);
  put(header, kRate, 4);
  put(header, kRate * kChannels * 2, 4);
  put(header, kChannels * 2, 2);
  put(header, 16, 2);
  header += "data";
  put(header, static_cast<std::uint32_t>(data), 4);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));

  constexpr int kTable = 4096;
  std::vector<double> sine(kTable);
  // One full cycle in 4096 steps. Lookups multiply a fraction in [0, 1) by kTable, so the index
  // stays within 0 to 4095 and needs no wrap.
  for (int k = 0; k < kTable; ++k) sine[k] = std::sin(2 * M_PI * k / kTable);
  Rng rng;
  std::vector<std::int16_t> block;
  // Samples are added in pairs and the block is written out as soon as it is full, so an even
  // capacity is met exactly, before the vector would have to grow. Memory stays at about 128 KiB
  // whatever the length.
  block.reserve(1 << 16);
  std::uint64_t written = 0;
  bool voiced = false;
  double phase = 0;
  while (written < frames) {
    // Flipped before use, so the recording opens with a voiced burst and then strictly alternates
    // with pauses.
    voiced = !voiced;
    // The last stretch is cut so that exactly the number of frames promised in the header is
    // written. The length is never zero here, which the division by it in the pitch glide relies
    // on.
    const auto length = std::min<std::uint64_t>(
        frames - written, static_cast<std::uint64_t>(
                              kRate * (voiced ? rng.between(0.3, 2.5) : rng.between(0.15, 1.6))));
    const double pitch_from = rng.between(90, 230), pitch_to = rng.between(90, 230);
    const double syllable_rate = rng.between(4, 6), loudness = rng.between(3000, 12000);
    for (std::uint64_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double noise = (rng.uniform() - 0.5) * 60;  // about -60 dBFS
      double v = noise;
      if (voiced) {
        const double pitch = pitch_from + (pitch_to - pitch_from) * i / length;
        // Phase is added up in cycles instead of being computed from t, so the waveform stays
        // continuous while the pitch glides. At 100 Hz each frame adds about 0.00227, a full cycle
        // every 441 frames.
        phase += pitch / kRate;
        phase -= std::floor(phase);
        // The quarter-cycle offset turns the sine into a cosine: a burst starts at 0.55 - 0.45 =
        // 0.1 of its loudness, reaches 1.0 half a syllable later and falls back to 0.1.
        const double envelope =
            0.55 - 0.45 * sine[static_cast<int>(std::fmod(t * syllable_rate + 0.25, 1.0) * kTable)];
        const auto at = [&](double harmonic) {
          return sine[static_cast<int>(std::fmod(phase * harmonic, 1.0) * kTable)];
        };
        // 1.95 is the sum of the harmonic weights (1 + 0.5 + 0.3 + 0.15), so the voiced part
        // cannot exceed loudness, at most 12000, and stays well inside 16 bits.
        v += loudness * envelope * (at(1) + 0.5 * at(2) + 0.3 * at(3) + 0.15 * at(5)) / 1.95;
      }
      const double right = 0.85 * v + (rng.uniform() - 0.5) * 40;
      block.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v), -32768l, 32767l)));
      block.push_back(static_cast<std::int16_t>(std::clamp(std::lround(right), -32768l, 32767l)));
      if (block.size() == block.capacity()) {
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 2));
        block.clear();
      }
    }
    written += length;
  }
  // Writes the partly filled block left over after the last stretch.
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size() * 2));
  return static_cast<bool>(out);
}

struct Measured {
  bool ok = false;
  double seconds = 0;      // wall
  double cpu_seconds = 0;  // user + system: steadier than wall on a busy machine
  long peak_kb = 0;
};

// Runs one program to its end and measures it. A failed fork or wait returns a Measured with ok
// false; a program that cannot be started exits with 127 and so is not ok either. quiet discards
// standard output only, so error messages still show.
Measured run_child(const std::vector<std::string>& argv, bool quiet) {
  // The pointers refer to the strings in argv, which outlive the call. The list is built before
  // the fork, so the child allocates nothing between fork and exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far, mixing the two programs.
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  const auto end = std::chrono::steady_clock::now();
  Measured m;
  // A child killed by a signal counts as failed too, since it has no exit status.
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.seconds = std::chrono::duration<double>(end - start).count();
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024 wherever it is printed as MB.
  m.peak_kb = usage.ru_maxrss;
  const auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  m.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return m;
}

// Deletes the direct entries of dir, whoever made them, so dir should hold nothing else of value.
// Paths are compared as written, so keep has to be built from the same dir value, as measure does
// with opt.dir / "in.wav".
void remove_all_but(const fs::path& dir, const fs::path& keep) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path() != keep) fs::remove(entry.path());
  }
}

// Sorts its own copy and leaves the caller's order alone. v must not be empty. An even count gives
// the upper of the two middle values: with 4 runs, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The body of the re-executed process: its return value becomes the exit status that run_child
// turns into Measured::ok.
int child_prepare(const char* path) {
  // The second argument is the largest 64-bit value that can still be multiplied by 44100 without
  // wrapping.
  const auto result =
      mirvo::audio::prepare_wav(path, std::numeric_limits<std::uint64_t>::max() / 44100);
  if (!result) {
    std::printf("error: %s\n", result.error().display_text().c_str());
    return 1;
  }
  std::printf(
      "input %llu frames, processed %llu samples, %llu segments, %llu shortened pauses, "
      "noise floor %.2f dB, threshold %.2f dB, ",
      static_cast<unsigned long long>(result->input_samples),
      static_cast<unsigned long long>(result->processed_samples),
      static_cast<unsigned long long>(result->speech_segments),
      static_cast<unsigned long long>(result->shortened_gaps), result->noise_floor_db,
      result->speech_threshold_db);
  if (const auto* chunked = result->chunked()) {
    std::printf("%zu chunks\n", chunked->chunks.size());
  } else {
    std::printf("one file\n");
  }
  return 0;
}

// Rebuilds the expected output from the whole file at once (the 16 kHz
// conversion straight from its definition, the rest from the library's own
// steps) and compares it with the files the streamed preparation wrote.
bool verify(const fs::path& input) {
  std::ifstream in(input, std::ios::binary);
  in.seekg(44);
  std::vector<std::int16_t> interleaved(static_cast<std::size_t>((fs::file_size(input) - 44) / 2));
  in.read(reinterpret_cast<char*>(interleaved.data()),
          static_cast<std::streamsize>(interleaved.size() * 2));
  std::vector<std::int16_t> mono(interleaved.size() / kChannels);
  for (std::size_t f = 0; f < mono.size(); ++f) {
    // The sum is taken as int, so two loud samples cannot overflow. The division drops the
    // fraction towards zero, -3 / 2 giving -1, and this matters because the comparison below is
    // exact to the bit.
    mono[f] = static_cast<std::int16_t>((interleaved[2 * f] + interleaved[2 * f + 1]) / 2);
  }
  interleaved = {};
  const std::uint64_t n = mono.size();
  // Rounded to the nearest sample: 44,100 frames give 16,000, and 100 frames give 36 (36.28 before
  // rounding).
  const std::uint64_t m = (n * 16000 + kRate / 2) / kRate;
  std::vector<std::int16_t> audio(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Position of output sample i on the input's time line, for linear interpolation. Sample 1
    // falls at 2.75625, so it takes input sample 2 plus 0.75625 of the step to sample 3.
    const double p = static_cast<double>(i) * kRate / 16000.0;
    const auto i0 = static_cast<std::uint64_t>(std::floor(p));
    const std::uint64_t i1 = std::min(i0 + 1, n - 1);
    const double v = mono[i0] + (static_cast<double>(mono[i1]) - mono[i0]) * (p - i0);
    audio[i] = static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  }
  mono = {};
  using namespace mirvo::audio;
  // Levels, threshold and plan all describe the untrimmed audio, so they have to be worked out
  // before apply_trim changes it. From there on audio.size() is the trimmed length, which the
  // chunk ranges below are based on.
  const auto levels = frame_levels(audio);
  const auto noise = estimate_noise(levels);
  const auto plan = plan_trim(speech_segments(levels, noise.speech_threshold_db), audio.size());
  apply_trim(audio, plan);

  const auto prepared =
      mirvo::audio::prepare_wav(input, std::numeric_limits<std::uint64_t>::max() / 44100);
  if (!prepared) return false;
  // Each output file with the range of trimmed samples it should hold, the end not included.
  std::vector<std::pair<fs::path, std::pair<std::uint64_t, std::uint64_t>>> files;
  if (const auto* chunked = prepared->chunked()) {
    const auto ranges = plan_chunks(audio.size());
    if (ranges.size() != chunked->chunks.size()) return false;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      files.push_back({chunked->chunks[k].path, {ranges[k].start, ranges[k].end}});
    }
  } else {
    files.push_back({prepared->single()->path, {0, audio.size()}});
  }
  for (const auto& [path, range] : files) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(44);
    std::vector<std::int16_t> got(range.second - range.first);
    f.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size() * 2));
    // A file that is too short fails the read, and one that is too long still has a byte to peek
    // at, so only the exact length passes.
    if (!f || f.peek() != EOF) return false;
    if (!std::equal(got.begin(), got.end(), audio.begin() + static_cast<long>(range.first))) {
      return false;
    }
  }
  return true;
}

long resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches the prefix only. stol skips the blanks before the number and stops at the unit after
    // it.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One row of the closing table. Both ratios are sox time divided by preparation time, so above 1
// means the preparation was faster.
struct Summary {
  double minutes = 0;
  double input_mb = 0;
  double wall_ratio = 0;
  double cpu_ratio = 0;
  double ours_wall = 0;
  double sox_wall = 0;
  double peak_mb = 0;
  bool same = true;
};

// One length: generate, then alternate runs of the preparation and of sox.
bool measure(const Options& opt, double minutes, const char* self, Summary& summary) {
  const fs::path input = opt.dir / "in.wav";
  const fs::path sox_out = opt.dir / "sox-out.wav";
  const auto frames = static_cast<std::uint64_t>(minutes * 60 * kRate);
  std::printf("\n== %.0f min: generating 44.1 kHz stereo 16-bit speech-like audio in %s\n", minutes,
              input.c_str());
  if (!generate(input, frames)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    return false;
  }
  // File sizes are printed in units of 10^6 bytes and memory in units of 1024 kB, so the two MB
  // figures differ slightly in scale.
  const double input_mb = static_cast<double>(fs::file_size(input)) / 1e6;

  // A child's peak resident memory counts what it shared with this process when it
  // was forked, so this process gives back what the previous length's checks used.
  ::malloc_trim(0);
  std::printf("this process resident before the runs: %.1f MB\n", resident_kb() / 1024.0);

  // Read once so that both programs start from a warm page cache.
  run_child({"cat", input.string()}, true);
  // An untimed run with its output shown: the only place where the child's line of figures
  // appears, as the timed runs are quiet.
  run_child({self, "--child-prepare", input.string()}, false);
  remove_all_but(opt.dir, input);

  std::vector<double> ours_s, sox_s, ours_cpu, sox_cpu;
  long ours_kb = 0, sox_kb = 0;
  // A failing sox only adds a note to the output, while a failing preparation ends the measurement
  // of this length.
  bool sox_ok = true;
  for (int r = 0; r < opt.runs; ++r) {
    const Measured ours = run_child({self, "--child-prepare", input.string()}, true);
    remove_all_but(opt.dir, input);
    const Measured sox =
        run_child({"sox", input.string(), "-r", "16000", "-c", "1", sox_out.string()}, true);
    remove_all_but(opt.dir, input);
    if (!ours.ok) {
      std::fprintf(stderr, "preparation failed\n");
      return false;
    }
    sox_ok = sox_ok && sox.ok;
    ours_s.push_back(ours.seconds);
    sox_s.push_back(sox.seconds);
    ours_cpu.push_back(ours.cpu_seconds);
    sox_cpu.push_back(sox.cpu_seconds);
    // Times are reduced to their median, but memory keeps the worst run.
    ours_kb = std::max(ours_kb, ours.peak_kb);
    sox_kb = std::max(sox_kb, sox.peak_kb);
    std::printf(
        "run %d: prepare %.3f s wall, %.3f s cpu, %.1f MB peak | "
        "sox %.3f s wall, %.3f s cpu, %.1f MB peak%s\n",
        r + 1, ours.seconds, ours.cpu_seconds, ours.peak_kb / 1024.0, sox.seconds, sox.cpu_seconds,
        sox.peak_kb / 1024.0, sox.ok ? "" : " (sox failed)");
  }
  const double ours_med = median(ours_s), sox_med = median(sox_s);
  const double ours_cpu_med = median(ours_cpu), sox_cpu_med = median(sox_cpu);
  const double ours_mb = ours_kb / 1024.0;
  std::printf("input file            %.1f MB\n", input_mb);
  std::printf("prepare (median)      %.3f s wall, %.3f s cpu, peak %.1f MB\n", ours_med,
              ours_cpu_med, ours_mb);
  std::printf("sox (median)          %.3f s wall, %.3f s cpu, peak %.1f MB\n", sox_med, sox_cpu_med,
              sox_kb / 1024.0);
  std::printf("speed-up over sox     %.2fx wall, %.2fx cpu (target at least 8x)\n",
              sox_med / ours_med, sox_cpu_med / ours_cpu_med);
  if (!sox_ok) std::printf("note: sox exited with an error; its figures are not comparable\n");
  summary = {minutes, input_mb, sox_med / ours_med, sox_cpu_med / ours_cpu_med, ours_med, sox_med,
             ours_mb, true};

  // Comes after the timed runs because it holds the whole recording in this process, which would
  // otherwise count towards the children's peak memory.
  if (opt.verify) {
    summary.same = verify(input);
    std::printf("streamed result equals whole-file computation: %s\n", summary.same ? "yes" : "NO");
    remove_all_but(opt.dir, input);
  }
  if (!opt.keep) fs::remove(input);
  return summary.same;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before option parsing, which would reject --child-prepare with the usage text.
  if (argc == 3 && std::strcmp(argv[1], "--child-prepare") == 0) return child_prepare(argv[2]);

  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) {
      opt.minutes.clear();
      std::string list = argv[++i];
      // Each pass takes the text up to the next comma or the end. For "30,60" the commas are found
      // at 2 and then 5, the length; at becomes 3 and then 6, which ends the loop.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        opt.minutes.push_back(std::stod(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (a == "--runs" && i + 1 < argc) {
      // At least one run, since median needs a value.
      opt.runs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      opt.dir = argv[++i];
    } else if (a == "--keep") {
      opt.keep = true;
    } else if (a == "--no-verify") {
      opt.verify = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench_prepare [--minutes N[,N...]] [--runs N] [--dir DIR] [--keep] "
                   "[--no-verify]\n");
      return 2;
    }
  }
  bool made_dir = false;
  if (opt.dir.empty()) {
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "mirvo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    opt.dir = pattern;
    made_dir = true;
  }
  // The program's own path, so that the child is this same binary however it was called. readlink
  // adds no terminator, hence the byte held back for it.
  char self[4096];
  const ssize_t self_len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (self_len <= 0) return 1;
  self[self_len] = '\0';

  std::printf("machine: %ld cores online, load average %s\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              load_average().c_str());
  std::vector<Summary> summaries;
  bool ok = true;
  for (const double minutes : opt.minutes) {
    Summary s;
    // measure stands before the && so that a failure at one length does not skip the lengths after
    // it.
    ok = measure(opt, minutes, self, s) && ok;
    summaries.push_back(s);
  }
  std::printf("\nload average at the end %s\n", load_average().c_str());
  std::printf("%8s %10s %12s %10s %14s %14s %12s\n", "minutes", "input MB", "prepare s", "sox s",
              "ratio (wall)", "ratio (cpu)", "peak MB");
  for (const auto& s : summaries) {
    std::printf("%8.0f %10.1f %12.3f %10.3f %13.2fx %13.2fx %12.1f%s\n", s.minutes, s.input_mb,
                s.ours_wall, s.sox_wall, s.wall_ratio, s.cpu_ratio, s.peak_mb,
                s.same ? "" : "  RESULT DIFFERS");
  }
  std::printf("targets: ratio at least 8x; peak memory the same for every length\n");
  // Only a directory made here is removed; one given with --dir stays. fs::remove takes a
  // directory only when it is empty.
  if (made_dir && !opt.keep) fs::remove(opt.dir);
  return ok ? 0 : 1;
}
