// The description of the running operating system for logs and support
// events: product, edition, architecture, service pack and the version
// numbers, read from the platform's machine facts. Safe for concurrent use.
#pragma once

#include <string>

// "%s %s %s %s (%d.%d.%d.%d.%d)": product, edition, architecture text,
// service-pack text, major, minor, build, product type, suite mask; at most
// 259 characters.
std::string GetOSDescription();
