/*
 * Compares the instruments that the board's stored settings select with those attached on the
 * command line, and words a notice for each port where they differ. port_notice picks the two port
 * codes out of the EEPROM image and passes each to check, which looks up both sides in
 * kInstruments and returns a line or nothing.
 */
#include "port_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "board/records/system.h"

namespace simprog {
namespace {

struct Instrument {
  const char* peer;   // --port name
  uint8_t code;       // data_cfg value that reads it
  const char* what;   // in messages
};
// One table serves both ports. by_code and by_peer return pointers into it, so check can tell
// whether both sides mean the same instrument by comparing addresses.
constexpr Instrument kInstruments[] = {
    {"optode", kInstOptode, "an optode"},     {"ocr504", kInstOcr504, "an OCR-504"},
    {"pexorin", kInstPexorin, "a Pexorin"},   {"picoph", kInstPicoph, "a Pico pH"},
    {"sbe37", kInstSbe37, "an SBE37 CTD"},    {"5860", kInstAa5860, "a 5860 CTD"},
};

const Instrument* by_code(uint8_t code) {
  for (const Instrument& i : kInstruments)
    if (i.code == code) return &i;
  return nullptr;
}

const Instrument* by_peer(std::string_view choice) {
  // Drops a fault suffix: "optode:x" is looked up as "optode". Without a colon find gives npos and
  // substr keeps the whole text.
  const std::string_view name = choice.substr(0, choice.find(':'));
  for (const Instrument& i : kInstruments)
    if (name == i.peer) return &i;
  return nullptr;
}

// The port's line, or "" when the settings ask what is attached.
std::string check(int port, uint8_t code, uint8_t none, const char* nothing, bool erased,
                  const std::string& choice) {
  if (choice.empty()) return {};
  const bool pty = choice.rfind("pty:", 0) == 0;
  const Instrument* attached = pty ? nullptr : by_peer(choice);
  if (!pty && !attached) return {};   // not read through these switches (the spectrometer)
  const Instrument* wanted = by_code(code);
  const std::string option = "--port" + std::to_string(port) + " " + choice;
  // No row matches either because the settings select nothing or because the code is unknown;
  // comparing with none picks the wording.
  if (!wanted) {
    std::string why = code == none ? std::string("the settings read ") + nothing
                                   : std::string("the settings read no known instrument on that port (code ") +
                                         std::to_string(code) + ")";
    if (erased) why += ", an erased EEPROM holding no settings yet";
    return why + "; " + option + " will not be asked\n";
  }
  // What sits behind a pseudo-terminal can't be known here, so with a known code it is taken to
  // match.
  if (pty || wanted == attached) return {};
  return std::string("the settings read ") + wanted->what + " on that port; " + option +
         " will be asked as one\n";
}

}  // namespace

std::string port_notice(const std::string& eeprom, const std::string& port3, const std::string& port4) {
  constexpr size_t kAt = kSysDataEepromAddr + offsetof(systemData, data_cfg);
  static_assert(offsetof(systemData, data_cfg) + CFG_COUNT <= kSysDataEepromHead);
  // 0xFF is what an erased byte reads as, so an image too short to hold the codes is treated like
  // an erased one.
  uint8_t aux = 0xFF, ctd = 0xFF;
  if (eeprom.size() > kAt + CFG_UART4_INST) {
    aux = static_cast<uint8_t>(eeprom[kAt + CFG_UART3_INST]);
    ctd = static_cast<uint8_t>(eeprom[kAt + CFG_UART4_INST]);
  }
  bool erased = true;
  // Looks only at the head of the settings record; one byte other than 0xFF there means that
  // something was stored.
  for (size_t i = kSysDataEepromAddr; i < eeprom.size() && i < kSysDataEepromAddr + kSysDataEepromHead; ++i)
    if (static_cast<uint8_t>(eeprom[i]) != 0xFF) erased = false;
  return check(3, aux, kInstNone, "no auxiliary instrument", erased, port3) +
         check(4, ctd, kInstCtdNone, "no CTD", erased, port4);
}

}  // namespace simprog
