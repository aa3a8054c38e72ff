/*
 * Settles which file backs the simulated card: a named image must be a regular, readable and
 * writable file of at least 32768 bytes; otherwise the board directory's own image is used.
 */
#include "card_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sd_card_model.h"

namespace simprog {

bool prepare_card(const Options& o, std::string& err) {
  if (!o.card_image.empty()) {
    struct stat st{};
    if (stat(o.card_image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(o.card_image.c_str(), R_OK | W_OK) != 0) {
      err = "cannot use card image " + o.card_image + " (a readable and writable file is needed)";
      return false;
    }
    if (st.st_size < 512 * 64) {
      err = "card image " + o.card_image + " is too small to be a card";
      return false;
    }
    sim::set_card_image(o.card_image);
    return true;
  }
  sim::set_card_image("");
  const std::string path = o.board_dir + "/card.img";
  // An existing image is kept as it is, so the card's contents carry over between runs.
  if (access(path.c_str(), F_OK) == 0) return true;
  return sim::make_card_image(path, sim::kNewCardBytes, err);
}

}  // namespace simprog
