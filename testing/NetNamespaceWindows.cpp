// Windows has no network namespaces: a test that wants one skips there.
#include "testing/NetNamespace.h"

namespace qxtest {

NetNamespace::NetNamespace() : why_("network namespaces are made on the Linux host only") {}

NetNamespace::~NetNamespace() = default;

bool NetNamespace::RunTests(const std::string&, std::string*) const { return false; }

bool NetNamespace::Command(const std::string&) { return false; }

}  // namespace qxtest
