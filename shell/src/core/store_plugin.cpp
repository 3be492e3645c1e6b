/*
 * Hands out one shared Store per normalized file path under the application's data directory, and
 * saves every opened store at exit; a mutex guards the map of stores.
 */
#include <iostream>
#include <vector>

#include "vessa/app.h"
#include "vessa/store.h"

namespace vessa {

Result<std::shared_ptr<Store>> StorePlugin::open(App& app, const std::string& file_name) {
  if (file_name.empty()) return fail("cannot open a store: the file name is empty");
  auto dir = app.data_dir();
  if (!dir) return fail("cannot open store " + file_name + ": " + dir.error());
  // One store per file: two stores writing the same file would each
  // replace the other's changes.
  const std::filesystem::path file = (*dir / file_name).lexically_normal();
  std::lock_guard lock(mutex_);
  // A new path inserts an empty pointer that the next line fills, so "x/../a.json" and "a.json"
  // share one store.
  std::shared_ptr<Store>& store = stores_[file];
  if (!store) store = Store::open(file);
  return store;
}

void StorePlugin::on_exit(App&) {
  // Copied out so that the saves, which write files, run without holding the map's lock.
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [file, store] : stores_) stores.push_back(store);
  }
  for (const auto& store : stores) {
    if (auto saved = store->save(); !saved) {
      std::cerr << "vessa store: cannot write " << store->path().string() << ": " << saved.error()
                << std::endl;
    }
  }
}

}  // namespace vessa
