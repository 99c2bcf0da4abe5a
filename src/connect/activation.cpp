#include "connect/activation.h"

namespace quarrow::connect {

// Placeholder until activation lands: reports nothing, opens nothing.
void load_config(control::RunContext&, const std::string&) {}
void set_csv_params(control::RunContext&) {}

}  // namespace quarrow::connect
