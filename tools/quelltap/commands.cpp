#include "commands.h"

#include <cstring>

namespace quelltap::tool {
namespace {
const Command*& Head() {
  static const Command* head = nullptr;
  return head;
}
}  // namespace

const Command* FirstCommand() { return Head(); }

// Keeps the list sorted by name, whatever the static initialisation order.
Registrar::Registrar(Command command) : command_(command) {
  const Command** at = &Head();
  while (*at != nullptr && std::strcmp((*at)->name, command_.name) < 0) {
    at = const_cast<const Command**>(&(*at)->next);
  }
  command_.next = *at;
  *at = &command_;
}

}  // namespace quelltap::tool
