/*
 * Opens SQLite connections, pools them and lends them out through scoped objects. A lease takes a
 * connection from the pool and hands it back in its destructor; statements and transactions run on
 * a lease and must end before it does, or they would touch a connection another thread may already
 * hold. A writer takes write_mutex_ first and then a connection, while a reader takes just the
 * connection. pool_mutex_ guards idle_ and all_, and pool_cv_ wakes threads waiting for a
 * connection. SQLite errors surface as std::runtime_error, apart from constraint violations met
 * while stepping, which become ConstraintError.
 */
#include "Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace orb::services::detail {

namespace {

// IF NOT EXISTS lets this run at each start without touching existing tables, so a column added
// here does not reach a table that already exists. purchase_token is UNIQUE but may be NULL:
// SQLite allows many NULLs, so orders without a token coexist while a given token fits one order.
// The primary key of grants allows one grant per order.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  game_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  cert_status INTEGER NOT NULL DEFAULT -1,
  cert_status_latest INTEGER NOT NULL DEFAULT -1,
  cert_is_adult INTEGER NOT NULL DEFAULT 0,
  cert_fail_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE(game_id, name));
CREATE TABLE IF NOT EXISTS identities(
  game_id TEXT NOT NULL,
  user_type TEXT NOT NULL,
  user_name TEXT NOT NULL,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  salt BLOB NOT NULL,
  pw_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_login INTEGER NOT NULL,
  PRIMARY KEY(game_id, user_type, user_name));
CREATE INDEX IF NOT EXISTS identities_account ON identities(account_id);
CREATE TABLE IF NOT EXISTS characters(
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  character_id TEXT NOT NULL,
  server_id TEXT NOT NULL,
  meta_info TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY(account_id, character_id));
CREATE TABLE IF NOT EXISTS orders(
  order_id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  character_id TEXT NOT NULL,
  server_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  product_id TEXT NOT NULL,
  cp_product TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  ext_info TEXT NOT NULL,
  pay_token_hash TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  paid_at INTEGER NOT NULL DEFAULT 0,
  purchase_token TEXT UNIQUE,
  store_order_id TEXT);
CREATE INDEX IF NOT EXISTS orders_account ON orders(account_id, status);
CREATE TABLE IF NOT EXISTS grants(
  order_id TEXT PRIMARY KEY REFERENCES orders(order_id),
  account_id INTEGER NOT NULL,
  cp_product TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  granted_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bans(
  kind TEXT NOT NULL, value TEXT NOT NULL, error_msg TEXT NOT NULL,
  PRIMARY KEY(kind, value));
CREATE TABLE IF NOT EXISTS build_reports(
  id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL, received_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS exception_reports(
  id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, provider TEXT NOT NULL,
  payload TEXT NOT NULL, received_at INTEGER NOT NULL);
)SQL";

}  // namespace

namespace {

// SQLite allocates the message, so it is copied and freed before the throw.
void Exec(sqlite3* conn, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error("database error: " + msg);
    }
}

}  // namespace

// An in-memory or unnamed database is private to its connection and a second connection would see
// an empty one, so the limit there is 1. A file gets at least 2, even when max_connections is 1,
// so that a reader can run beside the writer.
Database::Database(const std::string& path, std::size_t max_connections)
    : path_(path),
      shared_(path != ":memory:" && !path.empty()),
      max_connections_(shared_ ? std::max<std::size_t>(2, max_connections) : 1) {
    sqlite3* first = Open();
    if (shared_) {
        // The database holds the token signing secret.
        chmod(path.c_str(), S_IRUSR | S_IWUSR);
    }
    // The destructor does not run when a constructor throws, and this connection is not in all_
    // yet, so it has to be closed here.
    try {
        // WAL mode is stored in the database file, so connections opened later need not set it
        // again.
        Exec(first, "PRAGMA journal_mode=WAL;");
        Exec(first, kSchema);
    } catch (...) {
        sqlite3_close(first);
        throw;
    }
    all_.push_back(first);
    idle_.push_back(first);
}

// Leases must be gone by now, since each would hand its connection back to a destroyed pool.
Database::~Database() {
    for (sqlite3* c : all_) sqlite3_close(c);
}

sqlite3* Database::Open() {
    sqlite3* conn = nullptr;
    // NOMUTEX turns off SQLite's own locking of a connection, which relies on a lease being used
    // by one thread at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &conn, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed; it is null when memory ran out.
        std::string msg = conn ? sqlite3_errmsg(conn) : "out of memory";
        sqlite3_close(conn);
        throw std::runtime_error("cannot open database " + path_ + ": " + msg);
    }
    // A statement that meets another connection's lock retries for up to 5 seconds before it fails
    // as busy.
    sqlite3_busy_timeout(conn, 5000);
    try {
        // Both settings belong to the connection, not to the file, so each new connection needs
        // them.
        Exec(conn, "PRAGMA synchronous=NORMAL;");
        Exec(conn, "PRAGMA foreign_keys=ON;");
    } catch (...) {
        sqlite3_close(conn);
        throw;
    }
    return conn;
}

// Prefers an idle connection, then opens one while below the limit, and otherwise waits. It loops
// because a woken thread may find the connection already taken by another.
sqlite3* Database::Take() {
    std::unique_lock<std::mutex> l(pool_mutex_);
    for (;;) {
        if (!idle_.empty()) {
            sqlite3* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        if (all_.size() < max_connections_) {
            // The null entry counts towards the limit while the mutex is released, so threads
            // opening at the same time cannot exceed it together.
            all_.push_back(nullptr);  // reserved while it opens
            l.unlock();
            sqlite3* c = nullptr;
            try {
                c = Open();
            } catch (...) {
                l.lock();
                // A finished open fills the first null, which keeps the placeholders at the end,
                // so this removes a placeholder and not an open connection. The freed slot lets
                // one waiter try to open its own.
                all_.pop_back();
                pool_cv_.notify_one();
                throw;
            }
            l.lock();
            *std::find(all_.begin(), all_.end(), nullptr) = c;
            return c;
        }
        pool_cv_.wait(l);
    }
}

void Database::Give(sqlite3* conn) {
    {
        std::lock_guard<std::mutex> g(pool_mutex_);
        idle_.push_back(conn);
    }
    pool_cv_.notify_one();
}

// The write mutex comes first so that queued writers do not sit on connections readers could use.
// A thread that already holds a writer's lease must not call this again, as it would wait for
// itself; with a single connection that goes for a second lease of either kind.
Database::Lease Database::Lock() {
    std::unique_lock<std::mutex> write(write_mutex_);
    return Lease(*this, Take(), std::move(write));
}

Database::Lease Database::Read() {
    return Lease(*this, Take(), std::unique_lock<std::mutex>());
}

Database::Lease::Lease(Database& db, sqlite3* conn, std::unique_lock<std::mutex> write)
    : db_(&db), conn_(conn), write_(std::move(write)) {}

// The source gives up its connection; otherwise both destructors would return it and two threads
// could end up sharing it.
Database::Lease::Lease(Lease&& other) noexcept
    : db_(other.db_), conn_(other.conn_), write_(std::move(other.write_)) {
    other.conn_ = nullptr;
}

// The connection goes back before write_ is destroyed, so the next writer is let in after it is
// available again.
Database::Lease::~Lease() {
    if (conn_) db_->Give(conn_);
}

void Database::Lease::ExecConstant(const char* sql) {
    Exec(conn_, sql);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it before
// running another.
std::int64_t Database::Lease::Changes() const {
    return sqlite3_changes(conn_);
}

// A failed prepare leaves stmt_ null, so nothing leaks although the destructor will not run.
Database::Statement::Statement(Lease& lease, const char* sql) : conn_(lease.Handle()) {
    if (sqlite3_prepare_v2(conn_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(conn_));
    }
}

Database::Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be
// a temporary.
Database::Statement& Database::Statement::Bind(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Database::Statement& Database::Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Database::Statement& Database::Statement::BindBlob(int index, const std::string& value) {
    sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

// The low byte of an extended result code is its basic code: 2067, a UNIQUE violation, gives 19,
// which is SQLITE_CONSTRAINT.
bool Database::Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError();
    throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(conn_));
}

// The text is fetched before its length because the fetch may convert the value and change its
// size. NULL comes back as "", so use IsNull() to tell the two apart.
std::string Database::Statement::Text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::string Database::Statement::Blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Database::Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Database::Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail later
// when it turns to writing.
Database::Transaction::Transaction(Lease& lease) : lease_(lease) {
    lease_.ExecConstant("BEGIN IMMEDIATE;");
}

// An exception leaving a destructor would end the process, so a failed ROLLBACK is swallowed, for
// instance when SQLite has already rolled back by itself.
Database::Transaction::~Transaction() {
    if (!done_) {
        try {
            lease_.ExecConstant("ROLLBACK;");
        } catch (...) {
        }
    }
}

// done_ is set after COMMIT succeeds, so a commit that throws is still followed by a rollback.
void Database::Transaction::Commit() {
    lease_.ExecConstant("COMMIT;");
    done_ = true;
}

}  // namespace orb::services::detail
