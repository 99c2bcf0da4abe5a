#include "control/command_line.h"

#include <array>

#include "base/failure.h"
#include "base/text_case.h"
#include "connect/activation.h"
#include "run/run_types.h"

namespace quarrow::control {
namespace {

constexpr std::array<std::string_view, 6> kInvalidRunTypeLines{
    "Invalid Parameter1 provided. Should be one of all/a, products/p, ",
    "customers/c, suppliers/s, invoices/i, salesorders/sop, ",
    "purchaseorders/pop, pricelists/pl, prices/pr, recurring/r, ",
    "nominal/n, taxcodes/t, projects/pj, stocktrans/st, ",
    "stockallocations/sa, audittrail/at, gdn, grn, company/co, ",
    "contacthistory/con, departments/dep, fixedassets/fa, funds/fu, ",
};

std::string capitalised(std::string_view key) {
  std::string out(key);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

void report_stop(run::RunContext& ctx, const char* error) {
  ctx.report("Error", std::string("Processing stopped because of error ") + error);
}

}  // namespace

void read_param_1(run::RunContext& ctx) {
  const std::string param_1 = ctx.args.empty() ? std::string() : base::lower_case(ctx.args[0]);
  if (const run::RunType* type = run::find_run_type(param_1)) {
    ctx.runtype = std::string(type->key);
    ctx.report("Info", "Parameter1 provided as " + capitalised(type->key));
    return;
  }
  for (auto line : kInvalidRunTypeLines) ctx.report("Error", line);
  ctx.report("Error", "v/views or lookup/l for run type. You provided... " + param_1);
  ctx.canrun = false;
}

void read_params(run::RunContext& ctx) {
  try {
    const size_t n = ctx.args.size();
    if (n == 2) {
      read_param_1(ctx);
      if (!ctx.canrun) return;
      const std::string param_2 = base::upper_case(ctx.args[1]);
      ctx.report("Info", "Parameter2 provided as " + param_2);
      connect::load_config(ctx, param_2);
      ctx.canrun = true;
      ctx.usegui = false;
    } else if (n == 1) {
      read_param_1(ctx);
      if (!ctx.canrun) return;
      connect::load_config(ctx, ctx.settings.defaultconfig);
      ctx.report("Info", "Parameter2 not provided. Default (" + ctx.settings.defaultconfig + ") used.");
      ctx.canrun = true;
      ctx.usegui = false;
    } else {
      ctx.usegui = true;
    }
  } catch (const Failure& f) {
    report_stop(ctx, f.what());
  } catch (const std::exception& e) {
    report_stop(ctx, e.what());
  }
}

}  // namespace quarrow::control
