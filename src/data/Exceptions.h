// The failure classes of the program: every failure is a C++ exception carrying one message
// text. The data layer throws them; only the application object catches and shows them.
// These classes never show anything themselves. Any thread may construct one.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "engine/engine.h"

// The base of every failure: one UTF-8 message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A silent failure: it ends an operation and is never shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

// A failure of a data set, a field, the session or a database.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// One error entry of the engine, as the engine reported it.
struct TDBError {
  engine::Code errorCode = engine::code::ok;
  int nativeError = 0;
  std::string message;  // the entry's context text
  // Where the fault lies in the statement text, in characters (-1 for no place); see
  // engine::ErrorEntry. A query gives it in its SQL text, lines ended by CR LF.
  int offset = -1;
  int length = 0;
};

// A failed engine call. The message is built by the session from the engine's texts; the
// entries are kept as the engine listed them. The window reads their places to show where a
// statement failed.
class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(std::string message, engine::Code errorCode, std::vector<TDBError> entries)
      : EDatabaseError(std::move(message)), errorCode_(errorCode), entries_(std::move(entries)) {}
  engine::Code errorCode() const { return errorCode_; }  // the code of the failed call
  int errorCount() const { return static_cast<int>(entries_.size()); }
  const std::vector<TDBError>& errors() const { return entries_; }

 private:
  engine::Code errorCode_;
  std::vector<TDBError> entries_;
};

// A data set error about a parameter marker of the statement: where the marker stands, in
// characters of the statement text (lines ended by CR LF), for the window to select it.
class EParameterError : public EDatabaseError {
 public:
  EParameterError(std::string message, int offset, int length)
      : EDatabaseError(std::move(message)), offset_(offset), length_(length) {}
  int offset() const { return offset_; }
  int length() const { return length_; }

 private:
  int offset_;
  int length_;
};

// An open whose statement ran but gave no result ("Error creating cursor handle").
class ENoResultSet : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
