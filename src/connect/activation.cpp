#include "connect/activation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/failure.h"
#include "base/platform.h"
#include "base/text_case.h"
#include "connect/cipher.h"
#include "connect/target_address.h"
#include "readers/odbc.h"
#include "readers/source_query.h"
#include "run/stoppable_wait.h"
#include "writers/targets.h"

namespace quarrow::connect {
namespace {

using run::Node;

// One row of the table below, pairing a spelling of the setting with the writer's quoting mode.
struct CsvQuoting {
  std::string_view csvquotes;  // upper case
  writers::Quoting quoting;
  bool escape;  // a backslash escapes what is not quoted
};

// CSVQUOTES values; any other value quotes minimally.
constexpr std::array<CsvQuoting, 5> kCsvQuoting{{
    {"", writers::Quoting::minimal, false},
    {"NONE", writers::Quoting::none, true},
    {"MINIMAL", writers::Quoting::minimal, false},
    {"NONNUMERIC", writers::Quoting::nonnumeric, false},
    {"ALL", writers::Quoting::all, false},
}};

// A key of the named config; a missing key fails with its name in single quotes.
const run::Node& key_of(const run::Node& config, std::string_view key) {
  const run::Node* value = config.find(key);
  // The key name is the whole message, so a missing DSN is finally reported as "Error getting
  // environment keys: 'DSN'".
  if (!value) throw Failure("'" + std::string(key) + "'");
  return *value;
}

std::string text_of(const run::Node& config, std::string_view key) { return key_of(config, key).text(); }

struct ServerKeys {
  std::string database;
  std::string servername;
  std::string username;
  std::string password;
};

// Keys are read in this order and the first missing one throws, so a single report names one key
// even when several are absent. The password alone passes through decryption.
ServerKeys read_server_keys(const run::Node& config, run::Messages& messages) {
  ServerKeys k;
  k.database = text_of(config, "DATABASE");
  k.servername = text_of(config, "SERVERNAME");
  k.username = text_of(config, "USERNAME");
  k.password = get_decrypted_string(key_of(config, "PASSWORD"), messages);
  return k;
}

// "db.example:3306": a server as the messages name it, with its port (the
// default one when SERVERNAME gives none).
std::string server_text(const ServerName& server, unsigned default_port) {
  const std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  return host + ":" + std::to_string(server.port.value_or(default_port));
}

constexpr unsigned kMySqlDefaultPort = 3306;
constexpr unsigned kSqlServerDefaultPort = 1433;
constexpr unsigned kPostgresDefaultPort = 5432;

// Makes, prepares and checks the target of a database export type; throws
// for the Warning of the activation. The address steps report their own
// Error. Reaching the target (the MySQL database made where missing, one
// connection opened and released) is a wait that a stop ends
// (run/stoppable_wait.h); a target that was made but could not be reached
// is told to the writes that then fail (ctx.target_failure).
void make_target(const run::RunPlan& plan, run::RunContext& ctx, const run::Node& config) {
  std::unique_ptr<writers::DatabaseTarget> target;
  std::optional<writers::MySqlAddress> mysql;
  std::optional<writers::PostgresAddress> postgresql;
  std::string what;  // the target as the status and the failures name it
  const run::Target kind = plan.target_kind();
  const writers::TargetNote note = [&ctx](const std::string& line) { ctx.report(run::LogLevel::info, line); };
  if (kind == run::Target::sqlite) {
    const std::filesystem::path path = run::sqlite_target_path(plan);
    what = "the SQLite file " + base::utf8_of(path);
    target = writers::make_sqlite_target(path, note);
  } else if (kind == run::Target::mysql) {
    try {
      ServerKeys k = read_server_keys(config, ctx.messages);
      ServerName server = split_server_name(k.servername);
      what = "MySQL " + server_text(server, kMySqlDefaultPort);
      mysql = writers::MySqlAddress{std::move(server.host), server.port.value_or(0), std::move(k.username),
                                    std::move(k.password), std::move(k.database)};
      target = writers::make_mysql_target(*mysql, note);
    } catch (const Failure& e) {
      ctx.report(run::LogLevel::error, std::string("Error getting MYSQL Details: ") + e.what());
    }
  } else if (kind == run::Target::postgresql) {
    try {
      ServerKeys k = read_server_keys(config, ctx.messages);
      ServerName server = split_server_name(k.servername);
      what = "PostgreSQL " + server_text(server, kPostgresDefaultPort);
      postgresql = writers::PostgresAddress{std::move(server.host), server.port.value_or(kPostgresDefaultPort),
                                            std::move(k.username), std::move(k.password), std::move(k.database)};
      target = writers::make_postgresql_target(
          *postgresql, note, [&ctx](const std::string& line) { ctx.report(run::LogLevel::debug, line); });
    } catch (const Failure& e) {
      ctx.report(run::LogLevel::error, std::string("Error getting POSTGRESQL Details: ") + e.what());
    }
  } else if (kind == run::Target::mssql) {
    std::optional<writers::OdbcTargetAddress> address;
    try {
      ServerKeys k = read_server_keys(config, ctx.messages);
      address.emplace();
      if (const run::Node* driver = config.find("DRIVER")) address->driver = driver->text();
      const ServerName server = split_server_name(k.servername);
      what = "SQL Server " + server_text(server, kSqlServerDefaultPort);
      address->server = sqlserver_server(server);
      address->database = std::move(k.database);
      address->user = std::move(k.username);
      address->password = std::move(k.password);
    } catch (const Failure& e) {
      address.reset();
      ctx.report(run::LogLevel::error, std::string("Error getting MSSQL Details: ") + e.what());
    }
    // A driver that is not installed is the activation's one Warning.
    if (address) target = writers::make_sqlserver_target(*address, note);
  }
  if (!target) throw Failure("the named config has no target address for export type " + plan.export_type_text);
  const bool sqlite = kind == run::Target::sqlite;
  try {
    // The step owns the target while it runs; check() touches its address only.
    ctx.engine = run::wait_unless_stopped(
        ctx.control, (sqlite ? "Opening " : "Connecting to ") + what + "...",
        [target = std::move(target), mysql, postgresql]() mutable {
          if (mysql) writers::ensure_mysql_database(*mysql);
          if (postgresql) writers::ensure_postgresql_database(*postgresql);
          target->check();
          return std::move(target);
        });
  } catch (const Failure& e) {
    ctx.target_failure = sqlite ? "the target database, " + what + ", could not be opened"
                                : "the target database on " + what + " could not be reached";
    // The ODBC driver's text need not name the server.
    if (kind == run::Target::mssql) throw Failure("cannot connect to " + what + ": " + e.what());
    throw;
  }
}

// READERS: a whole number from 1 to kMaxReaders, written as a number or as a
// text of digits. Missing or empty: 1 without a message; anything else: a
// Warning naming the key, and 1.
int reader_count_of(const run::Node& config, run::Messages& messages) {
  const run::Node* value = config.find("READERS");
  if (!value || value->type() == run::Node::Type::null || (value->is_text() && value->text().empty())) return 1;
  int64_t count = 0;
  if (value->type() == run::Node::Type::integer) {
    count = value->integer();
  } else if (value->is_text() && value->text().size() <= 9 &&
             value->text().find_first_not_of("0123456789") == std::string::npos) {
    count = std::stoi(value->text());
  }
  if (count >= 1 && count <= run::kMaxReaders) return static_cast<int>(count);
  messages.print_and_log_message(run::LogLevel::warning, "READERS value '" + run::shown_value(*value) +
                                                             "' is not a whole number from 1 to " +
                                                             std::to_string(run::kMaxReaders) + ". 1 used.");
  return 1;
}

// SOURCETIMEOUT: minutes a read may go without a row, 0 for no bound, a
// whole or decimal number (or a text of one) up to a day. Missing or empty:
// kDefaultSourceTimeout without a message; anything else: a Warning naming
// the key, and the default.
constexpr double kDefaultSourceTimeout = 15;
constexpr double kMaxSourceTimeout = 24 * 60;

std::chrono::milliseconds source_timeout_of(const run::Node& config, run::Messages& messages) {
  const auto of_minutes = [](double minutes) {
    return std::chrono::milliseconds(static_cast<int64_t>(minutes * 60'000 + 0.5));
  };
  const run::Node* value = config.find("SOURCETIMEOUT");
  if (!value || value->type() == run::Node::Type::null || (value->is_text() && value->text().empty()))
    return of_minutes(kDefaultSourceTimeout);
  double minutes = -1;
  if (value->type() == run::Node::Type::integer) {
    minutes = static_cast<double>(value->integer());
  } else if (value->type() == run::Node::Type::floating) {
    minutes = value->floating();
  } else if (value->is_text() && value->text().size() <= 12 &&
             value->text().find_first_not_of("0123456789.") == std::string::npos &&
             value->text().find_first_of("0123456789") != std::string::npos &&
             std::count(value->text().begin(), value->text().end(), '.') <= 1) {
    minutes = std::stod(value->text());
  }
  if (minutes >= 0 && minutes <= kMaxSourceTimeout) return of_minutes(minutes);
  messages.print_and_log_message(run::LogLevel::warning, "SOURCETIMEOUT value '" + run::shown_value(*value) +
                                                             "' is not a number of minutes from 0 to 1440. 15 used.");
  return of_minutes(kDefaultSourceTimeout);
}

// A data source whose driver takes no parameters gets each threshold as a
// literal in its SQL: one that could end the literal early is refused here,
// naming its key, and the downloads it filters fail (source_query.h).
void check_thresholds_as_literals(const run::RunPlan& plan, run::RunContext& ctx) {
  const std::pair<const run::Node*, std::string_view> thresholds[] = {
      {plan.settings.filterinvoices, "FILTERINVOICES"},
      {plan.settings.filtersos, "FILTERSOS"},
      {plan.settings.filterpos, "FILTERPOS"},
      {plan.settings.filteraudittrail, "FILTERAUDITTRAIL"},
  };
  for (const auto& [node, key] : thresholds)
    if (node && node->is_text() && !readers::is_plain_literal(node->text()))
      ctx.report(run::LogLevel::warning,
                 std::string(key) +
                     " holds a quote, a backslash or a control character, and the data source's driver takes "
                     "no parameters: the threshold is not sent, and the downloads it filters fail");
}

}  // namespace

void load_config(run::RunPlan& plan, run::RunContext& ctx, const std::string& configtoload) {
  ctx.sources.close();
  ctx.engine.reset();
  ctx.target_failure.clear();
  try {
    const run::Node& configs = plan.settings.configs();
    std::string name = configtoload.empty() ? plan.settings.defaultconfig : configtoload;
    if (!configs.find(name)) {
      ctx.report(run::LogLevel::warning,
                 "Parameter2 key " + configtoload + " not found. Default " + plan.settings.defaultconfig + " used.");
      name = plan.settings.defaultconfig;
    }
    const run::Node& config = key_of(configs, name);
    if (!config.is_mapping()) throw Failure("the named config " + name + " is not a mapping of keys");

    const std::string dsn = text_of(config, "DSN");
    const std::string uid = text_of(config, "UID");
    const std::string pwd = get_decrypted_string(key_of(config, "PWD"), ctx.messages);
    plan.set_export_type(base::lower_case(text_of(config, "EXPORT_TYPE")));
    plan.prefix = text_of(config, "PREFIX");
    if (!run::prefix_is_usable(plan.prefix))
      ctx.report(run::LogLevel::warning,
                 "The PREFIX of the named config " + name +
                     " holds a control character (a line break or another): its files are not written");
    const int readercount = reader_count_of(config, ctx.messages);
    readers::SourceWatch watch{source_timeout_of(config, ctx.messages), {}};
    // A frozen source whose driver does not give a cancelled read back
    // holds that read for good: the run ends there, saying why, and the
    // folder's lock goes with the process.
    watch.unanswered = [&messages = ctx.messages](const std::string& text) {
      messages.print_and_log_message(run::LogLevel::error, text);
      std::_Exit(1);
    };

    // Every source connection is opened the same way: sageconn now (a wait
    // that a stop ends), the further READERS connections when a download
    // first needs them. No value can add attributes; a source that does not
    // answer is given as long to connect as a read to give a row.
    readers::SourcePool::Opener opener = [dsn, uid, pwd, watch] {
      return readers::OdbcConnection::connect(dsn, uid, pwd, watch);
    };
    auto sageconn = run::wait_unless_stopped(ctx.control, "Connecting to the data source " + dsn + "...",
                                             [opener] { return std::make_unique<readers::OdbcConnection>(opener()); });
    ctx.sources.open(std::move(sageconn), std::move(opener), readercount);
    // What the source's engine was set to, once; a further connection says
    // so only where it comes out otherwise (source_pool.h).
    ctx.report(run::LogLevel::debug, ctx.sources.sageconn()->read_only_note());
    if (!ctx.sources.sageconn()->takes_parameters()) check_thresholds_as_literals(plan, ctx);

    if (!plan.export_type) throw Failure("unknown export type '" + plan.export_type_text + "'");
    if (plan.target_kind() != run::Target::none) make_target(plan, ctx, config);
    set_csv_params(plan);
  } catch (const Failure& e) {
    ctx.engine.reset();
    ctx.report(run::LogLevel::warning, std::string("Error getting environment keys: ") + e.what());
  } catch (const run::RunStopped&) {
    // The operator stopped the run while a connection was being opened: the
    // activation ends with neither source nor target, and says nothing; the
    // run reports the stop.
    ctx.sources.close();
    ctx.engine.reset();
  }
}

void set_csv_params(run::RunPlan& plan) {
  const CsvQuoting* chosen = &kCsvQuoting[0];
  for (const CsvQuoting& q : kCsvQuoting)
    if (q.csvquotes == plan.settings.csvquotes) chosen = &q;
  plan.csvparams.quoting = chosen->quoting;
  if (chosen->escape) plan.csvparams.escapechar = '\\';
}

}  // namespace quarrow::connect
