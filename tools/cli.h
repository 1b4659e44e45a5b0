// The tarvok command-line tool: shared pieces of the subcommands.
#ifndef TARVOK_CLI_H
#define TARVOK_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tarvok.h"

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitRange = 2;
constexpr int kExitUsage = 64;  // bad arguments (EX_USAGE of sysexits.h)

// The most decoding threads the library uses (tarvokInfo.threads).
constexpr int kMostThreads = 16;
// The largest picture cache --cache-mb takes, in MiB.
constexpr int64_t kMostCacheMb = 1 << 20;

// What a subcommand accepts. Every command also takes --help and --quiet.
struct Command_Spec {
  const char *usage;                // the usage text, printed by --help
  std::vector<std::string> flags;   // options without a value (names without "--")
  std::vector<std::string> values;  // options that take a value
  size_t min_positional;
  size_t max_positional;
};

// The options every command that opens a file takes (besides --quiet).
extern const std::vector<std::string> kOpenFlags;   // full
extern const std::vector<std::string> kOpenValues;  // video-stream, audio-stream, indexes

// Command-line arguments: positionals and --name value / --flag options.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name without "--"
  bool Has(const std::string &name) const;
  std::string Get(const std::string &name, const std::string &fallback = "") const;
  // Parses a whole-number option within [low, high]; keeps *value when the
  // option is absent. False (with a message) when it is not such a number.
  bool Number(const std::string &name, int64_t low, int64_t high, int64_t *value) const;
};

constexpr int kParsed = -1;
// Splits argv by the command description. kParsed when the command should run; otherwise the
// exit code: kExitOk after --help (usage on stdout), kExitUsage after a bad
// line (the reason and the usage on stderr).
int Parse_Command(int argc, char **argv, const Command_Spec &spec, Args *args);
// Reports a bad argument: the message, then a pointer to --help. kExitUsage.
int Usage_Error(const char *command, const std::string &message);

// Parses a whole decimal number (an optional sign, then digits only).
bool Parse_Integer(const std::string &text, int64_t *value);

// Prints "tarvok: <file>: <message>" to stderr.
void Report(const std::string &file, const std::string &message);
// The library's last message, or `fallback` when it left none.
std::string Library_Message(const std::string &fallback);

// What a failed frame request says: the library's message, and with fast
// indexes a pointer to --full (the frame count is then an estimate).
std::string Frame_Failure(const tarvokInfo &info, int64_t frame);

// Opens the file named in args.positional[0] into *info with the common options:
// --full, --video-stream, --audio-stream, --video-index, --audio-index, --quiet,
// and --threads (commands that decode pictures) or else TARVOK_THREADS.
// TARVOK_FLAG_AC3 is added to flags, so that with TARVOK_FLAG_AUDIO AC-3 is decoded.
// kExitOk when open; otherwise the exit code, reported, and *info closed.
int Open_File(const Args &args, tarvokInfo *info, uint32_t flags, uint32_t fourcc);

// FOURCC from its four letters ("I420"); 0 when the text is not four characters.
uint32_t Fourcc_Of(const std::string &text);
// Whether the CLI can lay out pictures of this format (the library's formats).
bool Known_Fourcc(uint32_t fourcc);

// Bytes of one delivered picture in the record's output format, and a copy of
// them: planes one after another, rows without padding, RGB rows top-down.
size_t Picture_Size(const tarvokInfo *info);
void Copy_Picture(const tarvokInfo *info, std::vector<uint8_t> *out);

// The rate at which the delivered frames follow one another: the film rate,
// which is the frame rate except with 3:2 pulldown (where the repeated fields
// are not frames of their own).
double Delivery_Rate(const tarvokInfo *info);
// A rate as a fraction num/den (25 -> 25/1, 29.97 -> 30000/1001).
void Rate_Fraction(double rate, int64_t *num, int64_t *den);
// The sample aspect ratio of the pictures as num/den; 0/0 when unknown.
void Sample_Aspect(const tarvokInfo *info, int64_t *num, int64_t *den);

// Progress of a full scan on stderr while it is a terminal: attached to the
// record before the open, done after it.
void Progress_Attach(tarvokInfo *info, int32_t expected_frames);
void Progress_Done();
// A bar for work the CLI counts itself: `total` units named `unit` (a
// string that lives on), advanced with Progress_Update, ended by Progress_Done.
void Progress_Begin(const char *unit, int64_t total);
void Progress_Update(int64_t done);
// Whether a progress bar may be shown (stderr is a terminal, no --quiet).
bool Progress_Wanted(const Args &args);
// The fast estimate of a file's frame count (0 when it cannot be made); with
// TARVOK_FLAG_JOIN in `join` and the further files, of the joined stream.
int32_t Estimate_Frames(const char *file_name, uint32_t join = 0, const char *const *more = nullptr,
                        int32_t more_count = 0);

// MD5 of a byte range as 32 hex digits.
std::string Md5_Hex(const uint8_t *data, size_t size);

// Subcommands.
int Cmd_Info(int argc, char **argv);
int Cmd_Frame(int argc, char **argv);
int Cmd_Frames(int argc, char **argv);
int Cmd_Frame_List(int argc, char **argv);  // tarvok frames --list
int Cmd_Audio(int argc, char **argv);
int Cmd_Audiomd5(int argc, char **argv);
int Cmd_Index(int argc, char **argv);
int Cmd_Framemd5(int argc, char **argv);
int Cmd_Cut(int argc, char **argv);
int Cmd_Verify(int argc, char **argv);
int Cmd_Sheet(int argc, char **argv);

#endif
