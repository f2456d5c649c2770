#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orb::services::detail {

// SQLite connections shared by the server threads. A file database in WAL mode
// serves readers on connections of their own while one writer at a time
// (Lock()) changes it; ":memory:" has a single connection that every lease waits
// for. Statements are always prepared with bound parameters.
class Database {
  public:
    // throws std::runtime_error
    explicit Database(const std::string& path, std::size_t max_connections = 32);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // One connection for one thread until it is dropped.
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        // Schema and transaction control only: constant SQL, never built from input.
        void ExecConstant(const char* sql);
        std::int64_t Changes() const;
        sqlite3* Handle() const { return conn_; }

      private:
        friend class Database;
        Lease(Database& db, sqlite3* conn, std::unique_lock<std::mutex> write);
        Database* db_;
        sqlite3* conn_;
        std::unique_lock<std::mutex> write_;
    };

    // The writer's lease: reads and writes, one at a time.
    Lease Lock();
    // A reader's lease: SELECT only; runs beside other readers and the writer.
    Lease Read();

    class Statement {
      public:
        Statement(Lease& lease, const char* sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        Statement& Bind(int index, const std::string& value);
        Statement& Bind(int index, std::int64_t value);
        Statement& BindBlob(int index, const std::string& value);
        // True while a row is available; throws on errors (constraint violations included).
        bool Step();
        void Run() { Step(); }
        std::string Text(int column) const;
        std::string Blob(int column) const;
        std::int64_t Int(int column) const;
        bool IsNull(int column) const;

      private:
        sqlite3* conn_;
        sqlite3_stmt* stmt_ = nullptr;
    };

    // BEGIN IMMEDIATE ... COMMIT, rolled back unless Commit() was called.
    class Transaction {
      public:
        explicit Transaction(Lease& lease);
        ~Transaction();
        void Commit();

      private:
        Lease& lease_;
        bool done_ = false;
    };

  private:
    sqlite3* Open();
    sqlite3* Take();
    void Give(sqlite3* conn);

    std::string path_;
    bool shared_;  // a file: more than one connection
    std::size_t max_connections_;
    std::mutex write_mutex_;
    std::mutex pool_mutex_;
    std::condition_variable pool_cv_;
    std::vector<sqlite3*> idle_;
    std::vector<sqlite3*> all_;
};

class ConstraintError : public std::exception {
  public:
    const char* what() const noexcept override { return "constraint violated"; }
};

}  // namespace orb::services::detail
