// The engine object: configuration, aliases and opening databases. The built-in alias's
// directory is created and seeded with the sample table at its first opening (and again when it
// is deleted while the program runs, see LocalDatabase::allocStatement).
#include "engine/engine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/config.h"
#include "engine/context.h"
#include "engine/local/local_database.h"
#include "engine/local/sample.h"
#include "engine/server/pg_database.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;

struct Engine::Impl {
  std::shared_ptr<Context> ctx = std::make_shared<Context>();
  std::vector<Alias> aliases;
  bool initialized = false;

  const Alias* alias(std::string_view name) const {
    auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
      return true;
    };
    for (const Alias& a : aliases)
      if (same(a.name, name)) return &a;
    return nullptr;
  }
};

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

Code Engine::init() {
  Context& ctx = *impl_->ctx;
  ctx.begin();
  if (impl_->initialized) return code::ok;
  std::string context;
  if (Code c = loadConfig(impl_->aliases, context); c != code::ok) {
    impl_->aliases.clear();
    ctx.fail(c, context);
    return ctx.fail(c, configFilePath());  // which file: the session reports both
  }
  impl_->initialized = true;
  return code::ok;
}

void Engine::shutdown() {
  impl_->ctx->begin();
  impl_->initialized = false;
  impl_->aliases.clear();
}

bool Engine::isInitialized() const {
  return impl_->initialized;
}

bool Engine::isAlias(std::string_view name) const {
  impl_->ctx->begin();
  return impl_->initialized && impl_->alias(name);
}

Code Engine::aliasType(std::string_view name, std::string& type) const {
  Context& ctx = *impl_->ctx;
  ctx.begin();
  if (!impl_->initialized) return ctx.fail(code::notInitialized, "");
  const Alias* a = impl_->alias(name);
  if (!a) return ctx.fail(code::unknownAlias, name);
  type = a->type;
  return code::ok;
}

Code Engine::aliasParams(std::string_view name, std::vector<std::string>& lines) const {
  Context& ctx = *impl_->ctx;
  ctx.begin();
  if (!impl_->initialized) return ctx.fail(code::notInitialized, "");
  const Alias* a = impl_->alias(name);
  if (!a) return ctx.fail(code::unknownAlias, name);
  lines = a->params;
  return code::ok;
}

namespace {
// A server alias: its connection parameters from the configuration, the login's user name
// before the alias's own. The password goes to the connection and nowhere else.
Code openServer(const std::shared_ptr<Context>& ctx, const Alias& a, std::string_view password,
                std::string_view userName, std::unique_ptr<Database>& out) {
  ctx->beginServerWork();  // connecting waits on the server
  pg::ConnectParams p;
  for (const std::string& line : a.params) {
    const std::size_t eq = line.find('=');
    const std::string key = sql::upper(line.substr(0, eq)), value = line.substr(eq + 1);
    if (key == "SERVER NAME") p.host = value;
    if (key == "PORT") p.port = value;
    if (key == "DATABASE NAME") p.database = value;
    if (key == "USER NAME") p.user = value;
    if (key == "SSL MODE") p.sslMode = value;
  }
  if (!userName.empty()) p.user = std::string(userName);
  auto db = std::make_unique<pg::PgDatabase>(ctx);
  if (Code c = db->connect(p, password); c != code::ok) return c;
  ctx->begin();
  out = std::move(db);
  return code::ok;
}
}  // namespace

Code Engine::openDatabase(std::string_view aliasName, std::string_view password,
                          std::unique_ptr<Database>& out, std::string_view userName) {
  // Local table files carry no passwords: only a server alias uses the login.
  Context& ctx = *impl_->ctx;
  ctx.beginWork();
  if (!impl_->initialized) return ctx.fail(code::notInitialized, "");
  std::string directory, databaseFile;
  const Alias* a = nullptr;
  if (!aliasName.empty()) {
    a = impl_->alias(aliasName);
    if (!a) return ctx.fail(code::unknownAlias, aliasName);
    if (a->type == "POSTGRESQL") return openServer(impl_->ctx, *a, password, userName, out);
    std::error_code ec;
    if (a->type == "SQLITE") {
      // One database file of many tables; its folder must exist (the file is made if missing).
      directory = fs::path(a->path).parent_path().string();
      if (!fs::is_directory(directory, ec) || fs::is_directory(a->path, ec))
        return ctx.fail(code::directoryUnreachable, a->path);
      databaseFile = a->path;
    } else if (a->type != "STANDARD") {
      return ctx.fail(code::aliasTypeUnsupported, "Alias " + a->name + ": TYPE=" + a->type);
    } else {
      // Only the built-in alias's folder is the engine's to make; a configured directory that
      // is missing is a mistake in the configuration, not a place to create.
      if (a->builtIn) fs::create_directories(a->path, ec);
      if (Code c = checkDirectory(ctx, a->path); c != code::ok) return c;
      // The real path: table files are opened without following links.
      directory = fs::canonical(a->path, ec).string();
    }
  }
  auto db = std::make_unique<LocalDatabase>(impl_->ctx, directory, databaseFile);
  if (Code c = db->open(); c != code::ok) return c;
  if (a) db->setCatalog(a->name);
  if (a && a->builtIn) {
    db->setBuiltIn(true);
    if (Code c = seedSampleTable(*db); c != code::ok) return c;
  }
  ctx.begin();
  out = std::move(db);
  return code::ok;
}

bool Engine::errorEntry(int number, ErrorEntry& out) const {
  const auto& entries = impl_->ctx->entries;
  if (number < 1 || number > static_cast<int>(entries.size())) return false;
  out = entries[static_cast<std::size_t>(number - 1)];
  return true;
}

void Engine::setCallStarted(std::function<void()> handler) {
  impl_->ctx->passwords.deriving = handler;
  impl_->ctx->callStarted = std::move(handler);
}

void Engine::setCancelCheck(std::function<bool()> handler) {
  impl_->ctx->cancelCheck = std::move(handler);
}

void Engine::setFreeSpaceMargin(std::int64_t bytes) {
  impl_->ctx->freeSpaceMargin = bytes < 0 ? -1 : bytes;
}

void Engine::addPassword(std::string_view password) {
  impl_->ctx->passwords.add(password);
}

void Engine::removePassword(std::string_view password) {
  impl_->ctx->passwords.remove(password);
}

void Engine::removeAllPasswords() {
  impl_->ctx->passwords.clear();
}

}  // namespace engine
