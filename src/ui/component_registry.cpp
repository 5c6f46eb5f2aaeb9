/*
 * Keeps a process-wide set of registered type names under a mutex; a duplicate registration prints
 * both names and exits with status 101.
 */
#include "component_registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace ziruduz {
namespace {

std::mutex &registry_lock()
{
    // Function-local statics are built on first use, so registration from another static
    // initializer still finds them.
    static std::mutex m;
    return m;
}
std::set<std::string> &registry()
{
    static std::set<std::string> names;
    return names;
}

} // namespace

void register_component(const char *type_name, const char *module_name)
{
    std::lock_guard lock(registry_lock());
    if (!registry().insert(type_name).second) {
        std::fprintf(stderr, "Component already registered %s %s\n", type_name, module_name);
        std::exit(101);
    }
}

bool component_registered(const char *type_name)
{
    std::lock_guard lock(registry_lock());
    return registry().count(type_name) != 0;
}

} // namespace ziruduz
