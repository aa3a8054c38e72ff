/*
 * Helpers that script a deployment on the simulated board and take its results apart.
 * deploy_script produces console dialogue text, card_file and fsck_card inspect the card image
 * with outside tools, and parse_data_file cuts a data file's text into metadata, titles and
 * records. The parser splits records through lines_of; split_tabs breaks a single line into
 * columns. Nothing here keeps state between calls.
 */
#include "deploy_support.h"

#include "fsck.h"
#include "shell.h"

namespace deploy {

using simtest::sh_text;

// Only "\r\n" ends a line, so a lone "\n" stays inside it. "a\r\n\r\nb\r\n" gives "a", "", "b":
// blank lines are kept, but the final terminator adds no empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// Empty columns are kept so positions stay fixed: "a\t\tb" gives "a", "", "b", and an empty line
// gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    const size_t t = line.find('\t', pos);
    f.push_back(line.substr(pos, t == std::string::npos ? std::string::npos : t - pos));
    if (t == std::string::npos) return f;
    pos = t + 1;
  }
}


std::string card_file(const scenario::SimBoard& b, const std::string& name) {
  int rc = -1;
  // The number after @@ is a byte offset, 8192 * 512 = 4194304. fsck_card passes the same 8192, so
  // both must change together.
  const std::string out = sh_text("MTOOLS_SKIP_CHECK=1 mtype -i " + b.path("card.img") + "@@" +
                                      std::to_string(8192 * 512) + " ::" + name,
                                  &rc);
  return rc == 0 ? out : "(mtype failed: " + out + ")";
}

// fsck.fat -n of the card's partition; "" when clean.
std::string fsck_card(const scenario::SimBoard& b) {
  const simtest::Cmd r = simtest::fsck_volume(b.path("card.img"), 8192, b.scratch());
  return r.rc == 0 ? std::string() : r.out;
}

// Deployment from the main menu with the given period (the period set over the link first).
std::string deploy_script(unsigned period) {
  return "expect \\r\\n>\n"
         "send per " +
         std::to_string(period) +
         "\\r\n"
         "expect \\r\\n>\n"
         "send m\\r\n"
         "expect Enter Selection: \n"
         "send 4\\r\n"
         "expect Enter Deployment Note [ ]: \n"
         "send scenario run\\r\n"
         "expect Starting deployment...\n";
}


DataFile parse_data_file(const std::string& file) {
  DataFile d;
  const std::string close = "//--**************************************************\r\n";
  const size_t m0 = file.find("//++");
  const size_t m1 = file.find(close);
  // Without both markers the result stays at its defaults, with empty parts and headers_end 0.
  if (m0 == std::string::npos || m1 == std::string::npos) return d;
  d.metadata = file.substr(m0, m1 + close.size() - m0);
  size_t pos = m1 + close.size();
  while (file.compare(pos, 2, "\r\n") == 0) pos += 2;
  const size_t t_end = file.find("\r\n", pos);
  d.titles = file.substr(pos, t_end - pos);
  // An offset into the whole file, just past the title line's "\r\n", where the records begin.
  d.headers_end = t_end + 2;
  for (const std::string& l : lines_of(file.substr(d.headers_end))) {
    if (!l.empty()) d.records.push_back(l);
  }
  return d;
}

}  // namespace deploy
