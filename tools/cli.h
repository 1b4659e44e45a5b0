// The tarvok command-line tool: shared pieces of the subcommands.
#ifndef TARVOK_CLI_H
#define TARVOK_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarvok.h"

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitRange = 2;
constexpr int kExitUsage = 64;

// Command-line arguments: positionals and --name value / --flag options.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name without "--"
  bool Has(const std::string &name) const;
  std::string Get(const std::string &name, const std::string &fallback = "") const;
  // Parses a number option; false (with a message) when it is not a number.
  bool Number(const std::string &name, int64_t *value) const;
};

// Splits argv; names listed in `with_value` take the next argument as value.
// "-o" is the same as "--output". Returns false on a malformed line.
bool Parse_Args(int argc, char **argv, const std::vector<std::string> &with_value, Args *args);

// Prints "tarvok: <file>: <message>" to stderr.
void Report(const std::string &file, const std::string &message);

// Opens the file named in args.positional[0] into *info with the common options:
// --full, --video-stream, --audio-stream, --video-index, --audio-index, --quiet,
// --format. Reports and returns false on failure.
bool Open_File(const Args &args, tarvokInfo *info, uint32_t flags, uint32_t fourcc);

// FOURCC from its four letters ("I420"); 0 when the text is not four characters.
uint32_t Fourcc_Of(const std::string &text);
std::string Fourcc_Text(uint32_t fourcc);

// Bytes of one delivered picture in the record's output format, and a copy of
// them (planes one after another, RGB rows top-down).
size_t Picture_Size(const tarvokInfo *info);
void Copy_Picture(const tarvokInfo *info, std::vector<uint8_t> *out);

// Progress of a full scan on stderr (when it is a terminal).
void Progress_Attach(tarvokInfo *info, int32_t expected_frames);
void Progress_Done();

// A frame rate as a fraction num/den (25 -> 25/1, 29.97 -> 30000/1001).
void Rate_Fraction(double rate, int64_t *num, int64_t *den);

// MD5 of a byte range as 32 hex digits.
std::string Md5_Hex(const uint8_t *data, size_t size);

// Subcommands.
int Cmd_Info(int argc, char **argv);
int Cmd_Frame(int argc, char **argv);
int Cmd_Frames(int argc, char **argv);
int Cmd_Audio(int argc, char **argv);
int Cmd_Audiomd5(int argc, char **argv);
int Cmd_Index(int argc, char **argv);
int Cmd_Framemd5(int argc, char **argv);
int Cmd_Cut(int argc, char **argv);

#endif
