// Command-line parsing shared by the subcommands: declared options only, so
// that a misspelt option is an error rather than silently ignored.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli.h"

// Turns a subcommand's argv into an Args record, checked against the Command_Spec that describes
// the command. Parse_Command sorts each word into positionals or name/value pairs, stops at the
// first word the spec doesn't allow, and returns kParsed or an exit code for the caller to pass
// on. Values stay text at that stage; Args::Number converts them on request through Parse_Integer
// and checks their range. Error messages name the command by a word cut out of its usage text, so
// the wording of that text matters.
const std::vector<std::string> kOpenFlags = {"full"};
const std::vector<std::string> kOpenValues = {"video-stream", "audio-stream", "video-index",
                                              "audio-index"};

namespace {

// The match is exact and case-sensitive, so a shortened option name counts as unknown.
bool Listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Commands that open a file by name (they all take index files) read a
// joined stream as well.
bool Opens_By_Name(const Command_Spec &spec) { return Listed(spec.values, "video-index"); }

constexpr const char *kJoinUsage =
    "  --join reads the rest of FILE's VOB set (VTS_nn_m.VOB, m+1, ...) after it;\n"
    "  --append F reads F after them (repeatable): one stream over all the files.\n";

// The subcommand's name: the first word of its usage text after "tarvok ".
std::string Command_Name(const Command_Spec &spec) {
  std::string usage = spec.usage;
  const size_t start = usage.find("tarvok ");
  if (start == std::string::npos) return "tarvok";
  // Skips the seven characters of "tarvok ". From "usage: tarvok audio FILE -o OUT.wav" this
  // leaves "audio"; if no space follows the name, substr runs to the end of the text.
  const size_t begin = start + 7;
  return usage.substr(begin, usage.find(' ', begin) - begin);
}

}  // namespace

bool Args::Has(const std::string &name) const {
  return std::any_of(options.begin(), options.end(),
                     [&name](const auto &option) { return option.first == name; });
}

std::string Args::Get(const std::string &name, const std::string &fallback) const {
  // The last occurrence wins, as with most command-line tools.
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return fallback;
}

bool Parse_Integer(const std::string &text, int64_t *value) {
  if (text.empty()) return false;
  // A sign may take up the first character, and a sign with nothing after it is refused.
  const size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (digits == text.size()) return false;
  // strtoll alone would skip leading blanks and stop quietly at trailing letters; checking the
  // digits first refuses " 5" and "5x".
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll sets errno on overflow but doesn't clear it on success, so a stale ERANGE would reject
  // a good number.
  errno = 0;
  char *end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end == nullptr || *end != 0) return false;
  *value = parsed;
  return true;
}

bool Args::Number(const std::string &name, int64_t low, int64_t high, int64_t *value) const {
  if (!Has(name)) return true;
  const std::string text = Get(name);
  int64_t parsed = 0;
  // An option given with an empty value, as in "--start=", also lands here, since an empty text is
  // not a number.
  if (!Parse_Integer(text, &parsed) || parsed < low || parsed > high) {
    std::fprintf(stderr, "tarvok: --%s needs a whole number from %lld to %lld, not '%s'\n",
                 name.c_str(), static_cast<long long>(low), static_cast<long long>(high),
                 text.c_str());
    return false;
  }
  *value = parsed;
  return true;
}

int Usage_Error(const char *command, const std::string &message) {
  std::fprintf(stderr, "tarvok %s: %s (see tarvok %s --help)\n", command, message.c_str(), command);
  return kExitUsage;
}

int Parse_Command(int argc, char **argv, const Command_Spec &spec, Args *args) {
  const std::string command = Command_Name(spec);
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (options_end || word == "-" || word.size() < 2 || word[0] != '-' ||
        (word[1] >= '0' && word[1] <= '9')) {
      args->positional.push_back(word);  // "-" is stdout; "-5" a (negative) number
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    // Short forms are rewritten only when they are the whole word, so "-oOUT" falls through to the
    // unknown option error.
    if (word == "-o") word = "--output";
    if (word == "-h") word = "--help";
    if (word.compare(0, 2, "--") != 0) {
      return Usage_Error(command.c_str(), "unknown option '" + word + "'");
    }
    std::string name = word.substr(2);
    std::string value;
    // Only the first '=' splits, so "--output=a=b.wav" gives the name "output" and the value
    // "a=b.wav".
    const size_t eq = name.find('=');
    const bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool joins = Opens_By_Name(spec);
    if (name == "help" || name == "quiet" || Listed(spec.flags, name) ||
        (joins && name == "join")) {
      if (inline_value) return Usage_Error(command.c_str(), "--" + name + " takes no value");
    } else if (Listed(spec.values, name) || (joins && name == "append")) {
      if (!inline_value) {
        if (i + 1 >= argc) return Usage_Error(command.c_str(), "--" + name + " needs a value");
        // The next word is taken whatever it looks like, so "--start -5" stores "-5" and leaves it
        // to the range check in Args::Number.
        value = argv[++i];
      }
    } else {
      return Usage_Error(command.c_str(), "unknown option '--" + name + "'");
    }
    args->options.emplace_back(name, value);
  }
  // Tested before the positionals are counted, so --help works without a FILE; a bad option
  // anywhere on the line has already ended the parse.
  if (args->Has("help")) {
    std::fputs(spec.usage, stdout);
    if (Opens_By_Name(spec)) std::fputs(kJoinUsage, stdout);
    return kExitOk;
  }
  const size_t n = args->positional.size();
  if (n < spec.min_positional || n > spec.max_positional) {
    std::fprintf(stderr, "tarvok %s: %s\n%s", command.c_str(),
                 n < spec.min_positional ? "missing arguments" : "too many arguments", spec.usage);
    return kExitUsage;
  }
  return kParsed;
}
