// DOS names: the 8.3 rules, DOS upper-casing, FCB-style wildcard matching, the device
// names, and the CP437 <-> UTF-8 spelling of name bytes above 7Fh on the host.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace platform::dos {
namespace detail {
namespace {

// Unicode code points of CP437 bytes 80h-FFh.
constexpr std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Lower-case CP437 letters whose capital is also in CP437. DOS's country table maps
// other accented letters to plain capitals; we leave those alone so that a host name's
// letters never change in the DOS view.
struct CasePair {
  uint8_t lower;
  uint8_t upper;
};
constexpr std::array<CasePair, 8> kCp437Upper = {{
    {0x81, 0x9A},
    {0x82, 0x90},
    {0x84, 0x8E},
    {0x86, 0x8F},
    {0x87, 0x80},
    {0x91, 0x92},
    {0x94, 0x99},
    {0xA4, 0xA5},
}};
// A letter and its capital take as many UTF-8 bytes on the host, so every host spelling
// that folds to a DOS name is as long (a directory read for one name relies on it).
static_assert([] {
  const auto bytes = [](uint16_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; };
  for (const CasePair& p : kCp437Upper) {
    if (bytes(kCp437High[p.lower - 0x80]) != bytes(kCp437High[p.upper - 0x80])) return false;
  }
  return true;
}());

// Order matters: kDeviceNul and kDeviceCon index the first two.
constexpr std::array<std::string_view, 15> kDevices = {
    "NUL",  "CON",  "AUX",  "PRN",  "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "LPT1", "LPT2", "LPT3",
};
// HostPath turns kDeviceNul into /dev/null, so a reordered table would open the wrong device; this
// stops the build instead.
static_assert(kDevices[kDeviceNul] == "NUL" && kDevices[kDeviceCon] == "CON");

// The dot and both wildcards are in the set, so a second dot or a pattern makes a name invalid.
constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";

bool NameChar(unsigned char c) {
  // Bytes above 7Fh pass before the table is looked at, since every one of them has a host
  // spelling in kCp437High.
  if (c >= 0x80) return true;
  if (c <= 0x20 || c == 0x7F) return false;
  return kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

// Three bytes are enough because the table holds 16-bit code points: 2591h becomes E2 96 91.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The CP437 byte of the character that starts at hostName[i], i moved past it; -1 when
// it is no valid UTF-8 or has no CP437 byte.
int NextDosByte(std::string_view hostName, size_t& i) {
  auto c = static_cast<unsigned char>(hostName[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= hostName.size()) return -1;
  uint32_t cp = c & (extra == 1 ? 0x1F : 0x0F);
  for (int k = 1; k <= extra; ++k) {
    auto cc = static_cast<unsigned char>(hostName[i + k]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms are not the character they seem to be.
  if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800)) return -1;
  for (size_t b = 0; b < kCp437High.size(); ++b) {
    if (kCp437High[b] == cp) {
      i += 1 + extra;
      return static_cast<int>(0x80 + b);
    }
  }
  return -1;
}

unsigned char UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  if (c >= 0x80) {
    for (const CasePair& p : kCp437Upper) {
      if (p.lower == c) return p.upper;
    }
  }
  return c;
}

}  // namespace

// The result can be longer than the DOS name, as each high byte grows to two or three: 81h is
// U+00FC and becomes C3 BC.
std::string DosToHost(std::string_view dosName) {
  std::string out;
  out.reserve(dosName.size());
  for (char ch : dosName) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      AppendUtf8(out, kCp437High[c - 0x80]);
    }
  }
  return out;
}

bool HostToDos(std::string_view hostName, std::string& dosName) {
  dosName.clear();
  for (size_t i = 0; i < hostName.size();) {
    const int b = NextDosByte(hostName, i);
    if (b < 0) return false;
    dosName += static_cast<char>(b);
  }
  return true;
}

std::string UpperDos(std::string_view dosName) {
  std::string out(dosName);
  for (char& ch : out) ch = static_cast<char>(UpperByte(static_cast<unsigned char>(ch)));
  return out;
}

bool FoldsTo(std::string_view hostName, std::string_view key) {
  size_t at = 0;
  for (size_t i = 0; i < hostName.size(); ++at) {
    if (at == key.size()) return false;
    const int b = NextDosByte(hostName, i);
    if (b < 0 || UpperByte(static_cast<unsigned char>(b)) != static_cast<unsigned char>(key[at])) {
      return false;
    }
  }
  return at == key.size();
}

// "FILE." is "FILE".
std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.' && name.find('.') == name.size() - 1) {
    name.remove_suffix(1);
  }
  return name;
}

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

std::string FcbForm(std::string_view name) {
  std::string fcb(11, ' ');
  if (name == "." || name == "..") {
    fcb.replace(0, name.size(), name);
    return fcb;
  }
  std::string upper = UpperDos(name);
  size_t dot = upper.find('.');
  std::string_view base = std::string_view(upper).substr(0, dot);
  std::string_view ext =
      dot == std::string::npos ? std::string_view() : std::string_view(upper).substr(dot + 1);
  auto fill = [&fcb](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t k = i; k < width; ++k) fcb[at + k] = '?';
        return;
      }
      fcb[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return fcb;
}

// Both strings must come from FcbForm, as 11 bytes are read unchecked. A "?" also matches padding,
// so "A?.TXT" finds "A.TXT".
bool FcbMatch(const std::string& pattern, const std::string& name) {
  for (size_t i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

// The extension does not count: "nul.txt" gives 0 and "con:" gives 1. Resolve therefore asks this
// before it looks for a host file.
int DeviceIndex(std::string_view leaf) {
  if (!leaf.empty() && leaf.back() == ':') leaf.remove_suffix(1);
  std::string base = UpperDos(leaf.substr(0, leaf.find('.')));
  for (size_t i = 0; i < kDevices.size(); ++i) {
    if (kDevices[i] == base) return static_cast<int>(i);
  }
  return -1;
}

// An index outside the table, such as the -1 of DeviceIndex, gives an empty name.
std::string_view DeviceName(int index) {
  return index >= 0 && index < static_cast<int>(kDevices.size()) ? kDevices[index] : "";
}

}  // namespace detail

// Lengths are counted in DOS bytes, so a host name has to go through HostToDos first. "FILE."
// passes with an empty extension, while ".CFG" fails for want of a base.
bool IsValidName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (char c : base) {
    if (!detail::NameChar(static_cast<unsigned char>(c))) return false;
  }
  for (char c : ext) {
    if (!detail::NameChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace platform::dos
