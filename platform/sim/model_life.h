// The models' part in every boot. Each model unit says what it does when a board opens and
// closes with one namespace-scope ModelLife; a board runs every registered model in stage order,
// so a model cannot be left off a list. The simulated board runs all stages; another board
// (the chip model) runs the stages of the models it shares.
//
//   const sim::ModelLife kLife{"front end", sim::ModelStage::kDevices,
//                              [](const sim::BoardConfig& cfg, sim::ConsoleLine*) { ... },
//                              [] { ... }};
//
// Units that register must be linked as objects (the backend library is an object library), or
// an archive would leave out a unit nothing else refers to.
#pragma once
#include <cstdint>

#include "bus.h"

namespace sim {

enum class ModelStage : uint8_t {
  kPeripherals,   // the processor's own: clock gates, GPIO, timers, UARTs, buses, hibernation
  kDevices,       // models on the buses: front end, environment sensor, FRAM, expander, ...
  kSlots,         // what sits in a socket: the card slot
};

class ModelLife {
 public:
  using Open = void (*)(const BoardConfig& cfg, ConsoleLine* console);
  using Close = void (*)();
  ModelLife(const char* name, ModelStage stage, Open open, Close close);
  ModelLife(const ModelLife&) = delete;
  ModelLife& operator=(const ModelLife&) = delete;

  const char* name() const { return name_; }
  ModelStage stage() const { return stage_; }
  const ModelLife* next() const { return next_; }

 private:
  friend void open_models(ModelStage, const BoardConfig&, ConsoleLine*);
  friend void close_models(ModelStage);
  const char* name_;
  ModelStage stage_;
  Open open_;
  Close close_;
  ModelLife* next_ = nullptr;   // in stage order, then by name
};

// Open (in stage order) or close (the reverse) the registered models of one stage.
void open_models(ModelStage stage, const BoardConfig& cfg, ConsoleLine* console);
void close_models(ModelStage stage);
// The first of the registered models (for a listing).
const ModelLife* registered_models();

}  // namespace sim
