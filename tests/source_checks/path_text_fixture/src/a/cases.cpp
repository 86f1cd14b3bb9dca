// Each line marked "flagged" must be reported, and no other.
#include "a/cases.h"
#include <vector>
fs::path bad(const fs::path& base, const std::string& name, std::string_view view, const char* c, const Entry& e) {
  std::vector<std::string> list;
  auto t = file_text(1);
  auto m = maybe_text();
  fs::path a = base / name;  // flagged
  a /= view;  // flagged
  a = fs::path(c);  // flagged
  fs::path b(name);  // flagged
  fs::path d{view};  // flagged
  fs::path f = t;  // flagged
  a = base / *m;  // flagged
  a = base / list[0];  // flagged
  a = base / e.name;  // flagged
  a = base / file_text(2);  // flagged
  a = base / (name + ".bak");  // flagged
  a = base / std::string(view);  // flagged
  a = name;  // flagged
  a += view;  // flagged
  exists_at(name);  // flagged
  exists_in(1, t);  // flagged
  if (exists_at(base / "x")) return t;  // flagged
  return name;  // flagged
}
fs::path good(const fs::path& base, const std::string& name, const Entry& e) {
  std::string text = name;
  text += ".x";
  fs::path a = base / "launcher.log";
  a = base / e.where;
  a = base / a.filename();
  int n = 6 / 2;
  a = base / L"w";
  exists_at(base);
  exists_in(n, a);
  return a;
}
