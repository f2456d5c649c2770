#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace orb::services::detail {

// One SQLite connection shared by the server threads; callers hold Lock() for
// every statement so ":memory:" databases work and writes never interleave.
// Statements are always prepared with bound parameters.
class Database {
  public:
    explicit Database(const std::string& path);  // throws std::runtime_error
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    class Statement {
      public:
        Statement(Database& db, const char* sql);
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
        Database& db_;
        sqlite3_stmt* stmt_ = nullptr;
    };

    // Schema and transaction control only: constant SQL, never built from input.
    void ExecConstant(const char* sql);
    std::int64_t Changes() const;
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

    // BEGIN IMMEDIATE ... COMMIT, rolled back unless Commit() was called.
    class Transaction {
      public:
        explicit Transaction(Database& db);
        ~Transaction();
        void Commit();

      private:
        Database& db_;
        bool done_ = false;
    };

  private:
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

class ConstraintError : public std::exception {
  public:
    const char* what() const noexcept override { return "constraint violated"; }
};

}  // namespace orb::services::detail
