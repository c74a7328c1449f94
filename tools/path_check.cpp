/*
 * Finds the reason a path cannot be read, going from reachability to file type to permission.
 */
#include "path_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vkmult {

std::string PlainPathProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) return "no permission to reach it";
    // stat follows links and lstat does not, so a link seen here has a target that stat could not
    // find.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "a dangling symbolic link";
    return "no such file";
  }
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path.c_str(), R_OK) != 0) return "no permission to read it";
  return {};
}

}  // namespace vkmult
