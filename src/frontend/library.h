// Library loading: resolving compile paths against the install root, manifests, and the
// source unit — one text compiled as a whole inside its own compile transaction.
#pragma once

#include "kernel/error.h"

#include <functional>
#include <string>
#include <vector>

namespace orvek {

class Task;
class RunProvider;

Outcome<std::string> resolveCompilePath(std::string_view path);
bool installLayoutPresent(const std::string& dir);
std::vector<std::string> parseBootstrapManifestLines(std::string_view text);
Error compileBootstrapSource(Task* task, RunProvider* rp, std::string text);
// A library's embedded source, compiled like a file of that name (its errors located in it).
Error compileLibrarySource(
    Task* task, RunProvider* rp, std::string_view name, std::string_view text);
Error compileBootstrapFile(Task* task, RunProvider* rp, std::string_view path);
// A file's faults name it as shown when that is given, else by its absolute path.
Error compileBootstrapFileAt(
    Task* task, RunProvider* rp, std::string_view resolved, std::string_view shown = {});
Error compileBootstrapManifestFile(Task* task, RunProvider* rp, std::string_view path);
Error compileManifestContentRelativeTo(
    Task* task, RunProvider* rp, std::string_view text, const std::string& base);
Error runBootstrapTranche2Manifest(Task* task, RunProvider* rp, std::string_view text);
Error compileWithTransaction(Task* task, RunProvider* rp, const std::function<Error()>& body);
Error withSystemMode(Task* task, const std::function<Error()>& body);

} // namespace orvek
