/*
 * Runs the assembler over the text and turns a failed assembly into an exception carrying its
 * error text.
 */
#include "tests/support/assembled_actions.h"

#include <stdexcept>

#include "tools/action_assembler/action_assembler.h"

namespace testmovie {

Bytes assembled(std::string_view source) {
  ActionAssembly a = assembleActions(source);
  if (!a.ok()) throw std::invalid_argument("action text does not assemble:\n" + a.errorText());
  return a.bytes;
}

}  // namespace testmovie
