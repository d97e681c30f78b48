// Host parsing: IPv6 literals, IPv4 addresses in every form the web accepts (decimal, octal and
// hex parts, fewer than four parts), ASCII domains and the opaque hosts of non-special schemes.
#include <array>
#include <optional>

#include "url_internal.hpp"

namespace trellis::url_detail {
namespace {

// True for the bytes no host may contain. Opaque hosts are checked against this set alone; domains
// use the wider set below.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds C0 controls, '%' and DEL. parse_domain applies this after percent-decoding, so "a%2Fb"
// fails on the decoded '/'. A '%' that did not start a valid escape, as in "a%zz", survives
// decoding and fails here.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Renders a byte for error messages: printable ASCII in quotes, anything else as "U+00" and two
// hex digits, so a tab becomes "U+0009".
std::string printable(unsigned char c) {
  if (c >= 0x20 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("U+00") + kHex[c >> 4] + kHex[c & 0xF];
}

// ---- IPv6 ----

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Zero-filled, so the pieces that a "::" stands for never need writing.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reads -1 past the end, so every look-ahead below needs no separate size test.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  auto invalid = [&](std::string_view why) {
    return err("invalid IPv6 address [" + std::string(input) + "]: " + std::string(why));
  };

  // A leading "::" consumes both colons and makes piece 0 the first compressed zero, so compress
  // starts at 1. A lone leading ':' can never be valid.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid("it starts with a single ':'");
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return invalid("more than eight pieces");
    // A ':' at the start of a piece is the second colon of "::", because the first was consumed
    // after the previous piece.
    if (at(p) == ':') {
      if (compress) return invalid("more than one '::'");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits form a piece. A fifth, as in "12345::", is left for the
    // unexpected-character check below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      int c = at(p);
      value =
          value * 16 + static_cast<unsigned>(is_ascii_digit(static_cast<unsigned char>(c))
                                                 ? c - '0'
                                                 : (ascii_lower(static_cast<char>(c)) - 'a' + 10));
      ++p;
      ++length;
    }
    // A '.' turns the digits just read into the first part of an embedded IPv4 address, so the
    // pointer rewinds to reparse them as decimal.
    if (at(p) == '.') {
      if (length == 0) return invalid("an IPv4 part without digits");
      p -= static_cast<std::size_t>(length);
      // The IPv4 address fills two pieces, so it can start no later than piece 6.
      if (piece_index > 6) return invalid("no room for the embedded IPv4 address");
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        // Every part after the first must follow a '.', and a fourth dot is rejected.
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid("a malformed embedded IPv4 address");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          return invalid("an embedded IPv4 part that is not a number");
        }
        // Decimal digits only. A part that already holds 0 when another digit arrives had a
        // leading zero, so "01" fails while "0" is accepted.
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid("an embedded IPv4 part with a leading zero");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid("an embedded IPv4 part above 255");
          ++p;
        }
        // Two parts share one piece: "192.168" gives 0xC0 * 0x100 + 0xA8 = 0xC0A8. The index moves
        // on after the second and fourth parts.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid("an embedded IPv4 address with fewer than four parts");
      // An embedded IPv4 address must end the input, since the inner loop only stops at the end.
      break;
    } else if (at(p) == ':') {
      // The colon after a piece is consumed here, and input that ends right after it is rejected.
      ++p;
      if (at(p) == -1) return invalid("it ends with a single ':'");
    } else if (at(p) != -1) {
      return invalid("unexpected " + printable(static_cast<unsigned char>(at(p))));
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after the "::" to the end of the array. For "1::2", compress is 1 and
  // piece_index is 2, so one swap exchanges address[7] with address[1], giving 1:0:0:0:0:0:0:2.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid("fewer than eight pieces and no '::'");
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written "::".
  int compress = -1, best_len = 1;
  // For [1,0,0,2,0,0,0,3] the zero runs at 1 and 4 have lengths 2 and 3, so compress becomes 4 and
  // the output is "[1:0:0:2::3]".
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // Set once the "::" is written, it skips the rest of the compressed run and is cleared at the
  // first nonzero piece.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 no earlier piece wrote a ':', so both colons are needed. Elsewhere the previous
      // piece already wrote one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    // Lower-case hex without leading zeros but with at least one digit: 0x00AB becomes "ab" and 0
    // becomes "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

// A number part: decimal, "0x" hex or "0" octal; none for a part that is not a number.
// Values that overflow are clamped above 2^32, which every caller rejects as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as in "1..2", is not a number.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex. Otherwise a leading '0' with more digits after it selects octal,
  // while a lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" is zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(ascii_lower(static_cast<char>(c)) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Digits beyond the radix fail, so octal "08" is not a number.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The cap keeps arbitrarily long digit strings from overflowing the 64-bit value.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Decides whether the last label makes the host an IPv4 address. "example.1" is therefore sent to
// parse_ipv4 and rejected there, while "example.com" stays a domain.
bool ends_in_a_number(std::string_view input) {
  std::string_view rest = input;
  // The last part, ignoring one trailing empty part.
  if (!rest.empty() && rest.back() == '.') {
    // A host that is only "." has no last label.
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  }
  std::size_t dot = rest.rfind('.');
  std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty()) {
    // Every IPv4 number, decimal, octal or "0x" hex, starts with a digit.
    if (!is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  // Reached for an empty label or one with a non-digit. "0x1f" parses as a number, while "1a" and
  // "" do not.
  return parse_ipv4_number(last).has_value();
}

// "a.b.c.d" in decimal without leading zeros, each part at most 255: already serialized.
bool is_canonical_ipv4(std::string_view s) {
  // Reads at most three digits per part, so "1234.0.0.0" fails at the fourth digit, which is not a
  // dot.
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i])) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    // Rejects empty parts, values above 255 and leading zeros such as "01".
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    if (++parts == 4) break;
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
  // Nothing may follow the fourth part, so "1.2.3.4." takes the full parse in parse_ipv4.
  return i == s.size();
}

Result<std::string> parse_ipv4(std::string_view input) {
  if (is_canonical_ipv4(input)) return std::string(input);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::string_view rest = input;
  // One trailing dot is dropped, matching ends_in_a_number. A lone "." is kept and then fails as
  // an empty part.
  if (!rest.empty() && rest.back() == '.' && rest.size() > 1) rest.remove_suffix(1);
  auto invalid = [&](std::string_view why) {
    return err("invalid IPv4 address " + std::string(input) + ": " + std::string(why));
  };
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // Checked before storing, so a fifth part fails before it is written past the array.
    if (count == 4) return invalid("more than four parts");
    auto number = parse_ipv4_number(part);
    if (!number) return invalid("part \"" + std::string(part) + "\" is not a number");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return invalid("a part other than the last is above 255");
  }
  // The last part fills every byte the others leave. It must be below 2^32 alone, 2^24 after one
  // part, 2^16 after two and 2^8 after three.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return invalid("the last part is too large");
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  char text[16];
  std::size_t len = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = static_cast<unsigned>((ipv4 >> shift) & 0xFF);
    if (octet >= 100) text[len++] = static_cast<char>('0' + octet / 100);
    if (octet >= 10) text[len++] = static_cast<char>('0' + octet / 10 % 10);
    text[len++] = static_cast<char>('0' + octet % 10);
    if (shift != 0) text[len++] = '.';
  }
  return std::string(text, len);
}

// ---- domains ----

// Decodes one Punycode label body (after "xn--"); false when it is not valid Punycode or
// decodes to nothing but ASCII, which no encoder would have produced.
bool valid_punycode(std::string_view label) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  // Everything before the last '-' is copied basic text and must be ASCII. Its length seeds the
  // output length that insertion positions are taken modulo.
  std::size_t basic_end = label.rfind('-');
  std::size_t out_len = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t i = 0; i < basic_end; ++i) {
      if (static_cast<unsigned char>(label[i]) >= 0x80) return false;
    }
    out_len = basic_end;
  }
  std::size_t in = basic_end == std::string_view::npos ? 0 : basic_end + 1;
  if (in >= label.size()) return false;  // nothing encoded: all ASCII
  std::uint64_t n = 128, i = 0, bias = 72;
  bool non_ascii = false;
  while (in < label.size()) {
    std::uint64_t old_i = i, w = 1;
    // Each delta is a variable-length base-36 number whose digits end at the first one below the
    // threshold t, which the current bias sets.
    for (std::uint64_t k = base;; k += base) {
      if (in >= label.size()) return false;
      // 'a' to 'z' are digits 0 to 25 and '0' to '9' are 26 to 35, case-insensitively.
      char c = ascii_lower(label[in++]);
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = static_cast<std::uint32_t>(c - 'a');
      } else if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0' + 26);
      } else {
        return false;
      }
      i += digit * w;
      // These limits keep i and w within 31 bits, so the 64-bit products and sums cannot overflow.
      if (i > 0x7FFFFFFF) return false;
      std::uint64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      w *= base - t;
      if (w > 0x7FFFFFFF) return false;
    }
    ++out_len;
    // Bias adaptation: the first delta is damped by 700 and later ones halved, then scaled down
    // until small enough to set the next bias.
    std::uint64_t delta = old_i == 0 ? (i - old_i) / damp : (i - old_i) / 2;
    delta += delta / out_len;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    bias = k + (base - tmin + 1) * delta / (delta + skew);
    // i counts positions across code points, so i / out_len advances the code point and i %
    // out_len is where it would be inserted.
    n += i / out_len;
    // Each decoded value must be a Unicode scalar value: no surrogate and nothing above U+10FFFF.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    if (n >= 0x80) non_ascii = true;
    i %= out_len;
    ++i;
  }
  return non_ascii;
}

Result<std::string> finish_domain(std::string domain, std::string_view input);

Result<std::string> parse_domain(std::string_view input) {
  // Input made only of characters accepted by is_plain_domain_char skips decoding, lower-casing
  // and the forbidden-code-point scan, and goes straight to finish_domain.
  bool plain = true;
  for (char ch : input) plain &= is_plain_domain_char(ch);
  std::string domain;
  if (plain) {
    domain = input;
  } else {
    // Decoding runs only when a '%' is present. The ASCII test then rejects decoded non-ASCII such
    // as "%C3%A9" as well as raw UTF-8.
    domain = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
    for (char ch : domain) {
      if (static_cast<unsigned char>(ch) >= 0x80) {
        return err("host \"" + std::string(input) +
                   "\" is not ASCII; internationalised domain names are not supported");
      }
    }
    // Lower-casing comes before the later checks, so an "XN--" label is also found by the Punycode
    // check.
    for (char& ch : domain) ch = ascii_lower(ch);
    for (char ch : domain) {
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
        return err("forbidden code point " + printable(static_cast<unsigned char>(ch)) +
                   " in host \"" + std::string(input) + "\"");
      }
    }
  }
  return finish_domain(std::move(domain), input);
}

// The checks of an ASCII, lower-case domain free of forbidden code points.
Result<std::string> finish_domain(std::string domain, std::string_view input) {
  // ASCII labels in Punycode form must decode, as a domain-to-ASCII step would require.
  if (domain.find("xn--") != std::string::npos) {
    // Walks every label, including an empty one after a trailing dot. "xn--" alone fails because
    // its empty body does not decode.
    for (std::size_t start = 0; start <= domain.size();) {
      std::size_t dot = domain.find('.', start);
      std::string_view label = std::string_view(domain).substr(
          start, dot == std::string::npos ? std::string::npos : dot - start);
      if (label.size() >= 4 && label.substr(0, 4) == "xn--" && !valid_punycode(label.substr(4))) {
        return err("host \"" + std::string(input) + "\" has an invalid Punycode label \"" +
                   std::string(label) + "\"");
      }
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  // A host whose last label is a number is parsed as a whole as IPv4: it returns dotted decimal or
  // fails.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Only the host set is checked, so '%' passes. Percent-encoding then follows the C0-control encode
// set.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
      return err("forbidden code point " + printable(static_cast<unsigned char>(ch)) +
                 " in host \"" + std::string(input) + "\"");
    }
  }
  std::string out;
  out.reserve(input.size());
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

// True when the whole input is a plain run that plain_domain_is_canonical accepts.
bool is_canonical_plain_domain(std::string_view input) {
  return plain_domain_run(input) == input.size() && plain_domain_is_canonical(input);
}

bool plain_domain_is_canonical(std::string_view input) {
  if (input.empty()) return false;
  // A Punycode label would be decoded and checked.
  for (std::size_t at = input.find("xn--"); at != std::string_view::npos;
       at = input.find("xn--", at + 1)) {
    // A label starting "xn--" makes the text non-canonical, so it goes through the full parse
    // where its Punycode is checked.
    if (at == 0 || input[at - 1] == '.') return false;
  }
  // Only a last label (the one before a trailing dot, if any) that starts with a digit can make
  // the host an IPv4 address.
  std::string_view rest = input;
  // A lone "." keeps its dot.
  if (rest.size() >= 2 && rest.back() == '.') rest.remove_suffix(1);
  const std::size_t dot = rest.rfind('.');
  const std::size_t last = dot == std::string_view::npos ? 0 : dot + 1;
  // If the last label does not start with a digit, the host cannot be IPv4 and stands as written.
  if (last >= rest.size() || !is_ascii_digit(static_cast<unsigned char>(rest[last]))) return true;
  return !ends_in_a_number(input) || is_canonical_ipv4(input);
}

// Skips parse_domain's decoding, lower-casing and code point checks; only the Punycode and IPv4
// steps run.
Result<std::string> parse_plain_domain(std::string_view input) {
  return finish_domain(std::string(input), input);
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Bracketed text is an IPv6 literal for domains and opaque hosts alike. It must end in ']', and
  // the result is the shortest serialised form, brackets included.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return err("unclosed IPv6 address " + std::string(input));
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Err{std::move(address).error()};
    return serialize_ipv6(address.value());
  }
  // Opaque hosts may be empty; only domains fail on empty text.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return err("empty host");
  return parse_domain(input);
}

}  // namespace trellis::url_detail
