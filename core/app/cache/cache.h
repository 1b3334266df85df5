// The shared state `Cache`: the one connection to quorvalen.db behind one lock.
//
// Any thread may call lock(). Hold the guard only for the statements at hand: never across a
// network call or while scoring.
#pragma once

#include <mutex>

#include "core/common/sqlite.h"

namespace qv {

class Cache {
  public:
    explicit Cache(sql::Connection conn) : conn_(std::move(conn)) {}
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    class Locked {
      public:
        explicit Locked(Cache& cache) : lock_(cache.mutex_), conn_(&cache.conn_) {}
        sql::Connection& conn() { return *conn_; }
        sql::Connection* operator->() { return conn_; }

      private:
        std::unique_lock<std::mutex> lock_;
        sql::Connection* conn_;
    };

    Locked lock() { return Locked(*this); }

  private:
    std::mutex mutex_;
    sql::Connection conn_;
};

}  // namespace qv
