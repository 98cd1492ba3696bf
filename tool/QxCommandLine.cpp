/*
 * Builds the C-string pointer view that the option parser reads.
 */
#include "tool/QxCommandLine.h"

void QxCommandLine::PointAtArguments() {
  pointers_.clear();
  // Pointers stay valid only while arguments_ is left unchanged.
  for (const std::string& argument : arguments_) pointers_.push_back(argument.c_str());
}
