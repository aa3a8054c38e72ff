// What the deployment scenarios share: the deploy dialogue and reading the data file back from
// the card (mtools, fsck.fat).
#pragma once
#include <string>
#include <vector>

#include "sim.h"
#include "sim_runner.h"
#include "board/records/system.h"

namespace deploy {

std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> split_tabs(const std::string& line);

// A file of the card's partition (mtype), or a message in brackets.
std::string card_file(const scenario::SimBoard& b, const std::string& name);
// fsck.fat -n of the card's partition; "" when clean.
std::string fsck_card(const scenario::SimBoard& b);
// Deployment from the main menu with the given period (the period set over the link first).
std::string deploy_script(unsigned period);

// The data file's parts after one deployment start.
struct DataFile {
  std::string metadata;                 // from the first "//" line to the closing line
  std::string titles;                   // column header line
  std::vector<std::string> records;     // record lines
  size_t headers_end = 0;               // file offset after the column header line
};
DataFile parse_data_file(const std::string& file);

}  // namespace deploy
