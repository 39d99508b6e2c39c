/*
 * Keeps one record per security context, with its global object and class registry, in the
 * engine's linked list. domainOf finds a record by comparing context pointers, null included, and
 * adds one at the head when asked to; classRegistry adds the registry on first need.
 * releaseDomains takes the list down again, giving back the counts and holds.
 */
#include "core/script/security_domains.h"

#include <new>

#include "core/foundation/memory.h"
#include "core/foundation/text_functions.h"
#include "core/player/core_context.h"
#include "core/script/script_engine.h"
#include "core/script/script_host.h"
#include "core/script/script_object.h"

// Cleared here because virtual calls made from the base destructor no longer reach this class's
// releaseEntry, and the constructors would keep their counts.
ClassRegistry::~ClassRegistry() { clear(); }

void ClassRegistry::releaseEntry(std::uintptr_t key, std::uintptr_t value) {
  if (auto* constructor = reinterpret_cast<ScriptObject*>(value)) constructor->release();
  StringHashTable::releaseEntry(key, 0);
}

ScriptObject* ClassRegistry::constructorOf(const char* symbolName) {
  std::uintptr_t value = 0;
  if (!symbolName || !find(reinterpret_cast<std::uintptr_t>(symbolName), &value)) return nullptr;
  return reinterpret_cast<ScriptObject*>(value);
}

SecurityDomain* ScriptEngine::domainOf(SecurityContext* context, bool make) {
  for (SecurityDomain* d = domains; d; d = d->next)
    if (d->context == context) return d;
  if (!make) return nullptr;
  void* block = allocateMemory(sizeof(SecurityDomain));
  if (!block) return nullptr;
  auto* d = new (block) SecurityDomain();
  d->context = context;
  host->retainContext(context);
  d->next = domains;
  domains = d;
  return d;
}

ScriptObject* ScriptEngine::globalObjectOf(SecurityContext* context) const {
  for (SecurityDomain* d = domains; d; d = d->next)
    if (d->context == context) return d->globalObject;
  return nullptr;
}

ClassRegistry* ScriptEngine::classRegistry(bool make) {
  SecurityDomain* d = domainOf(currentContext, make);
  if (!d) return nullptr;
  if (!d->classRegistry && make) {
    void* block = allocateMemory(sizeof(ClassRegistry));
    if (!block) return nullptr;
    auto* registry = new (block) ClassRegistry(namesCaseSensitive());
    // Attached only after init succeeds, so a failure leaves the domain without a registry and a
    // later call tries again.
    if (!registry->init(core, ClassRegistry::kBuckets)) {
      registry->~ClassRegistry();
      freeMemory(registry);
      return nullptr;
    }
    d->classRegistry = registry;
  }
  return d->classRegistry;
}

void ScriptEngine::releaseDomains() {
  while (SecurityDomain* d = domains) {
    // Unlinked before anything is released, so code run by a release finds no half-dismantled
    // domain in the list.
    domains = d->next;
    if (d->classRegistry) {
      d->classRegistry->~ClassRegistry();
      freeMemory(d->classRegistry);
    }
    if (ScriptObject* global = d->globalObject) {
      global->globalHolder = nullptr;
      d->globalObject = nullptr;
      global->releaseHold();
    }
    host->releaseContext(d->context);
    d->~SecurityDomain();
    freeMemory(d);
  }
}
