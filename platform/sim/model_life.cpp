#include "model_life.h"

#include <cstring>

namespace sim {
namespace {

// Zero before any constructor runs, so registration order across units does not matter.
constinit ModelLife* g_first = nullptr;

bool before(const ModelLife* a, ModelStage a_stage, const ModelLife* b, ModelStage b_stage) {
  if (a_stage != b_stage) return a_stage < b_stage;
  return std::strcmp(a->name(), b->name()) < 0;
}

}  // namespace

ModelLife::ModelLife(const char* name, ModelStage stage, Open open, Close close)
    : name_(name), stage_(stage), open_(open), close_(close) {
  ModelLife** at = &g_first;
  while (*at && before(*at, (*at)->stage_, this, stage_)) at = &(*at)->next_;
  next_ = *at;
  *at = this;
}

void open_models(ModelStage stage, const BoardConfig& cfg, ConsoleLine* console) {
  for (ModelLife* m = g_first; m; m = m->next_)
    if (m->stage_ == stage && m->open_) m->open_(cfg, console);
}

void close_models(ModelStage stage) {
  // Reverse order: a singly linked list, so walk it once per model from the end.
  const ModelLife* done = nullptr;
  for (;;) {
    ModelLife* last = nullptr;
    for (ModelLife* m = g_first; m && m != done; m = m->next_)
      if (m->stage_ == stage) last = m;
    if (!last) return;
    if (last->close_) last->close_();
    // Everything from `last` on is done.
    done = last;
  }
}

const ModelLife* registered_models() { return g_first; }

}  // namespace sim
