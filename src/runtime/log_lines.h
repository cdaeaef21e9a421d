#pragma once
// The program's log goes to standard output and standard error in lines
// written with several `<<` each, from many threads at once. Once
// write_whole_log_lines() has run, what a thread writes to std::cout,
// std::cerr or std::clog is held until its line ends and then handed on in
// one piece, so two threads' lines never run into each other. Text without a
// line end goes on once its thread writes one, holds 64 KiB, or ends.
namespace qv {

// Idempotent; call early in main, before threads start logging.
void write_whole_log_lines();

}  // namespace qv
