// The name-lookup part of WorkAreas (work_areas.h): a bare name means a
// field of the current area first, then a memory variable; an assignment to a
// bare name always sets a memory variable.
#include <string>
#include <string_view>

#include "runtime/data/work_areas.h"

namespace vorlix {

Value WorkAreas::lookupName(std::string_view name) {
  NameRef ref(name);
  return resolveName(ref, true);
}

Value WorkAreas::lookupName(NameRef& name) { return resolveName(name, true); }

Value WorkAreas::lookupNameAfterField(NameRef& name) { return resolveName(name, false); }

WorkAreas::FieldText WorkAreas::characterField(NameRef& name, std::string_view& bytes) {
  if (!currentArea_ || !recordBytesOn_) return FieldText::NotCharacter;
  DbfTable& t = *currentArea_->table;
  int idx = t.fieldIndex(name);
  if (idx == 0) return FieldText::NotCharacter;
  const FieldInfo& f = t.fieldInfo(idx);
  // A character field's value is its bytes as they stand (see decode); it
  // is never a memo field.
  if (f.type != 'C') return FieldText::NotCharacter;
  if (!t.readRecord()) return FieldText::Unreadable;
  bytes = std::string_view(reinterpret_cast<const char*>(t.recordBuffer()) + f.offset, f.length);
  return FieldText::Bytes;
}

const Value* WorkAreas::variableOnly(NameRef& name) const {
  if (currentArea_ && currentArea_->table->fieldIndex(name) != 0) return nullptr;
  return memvars_.find(name.name);
}

Value WorkAreas::resolveName(NameRef& name, bool tryField) {
  for (;; tryField = true) {
    if (currentArea_ && tryField) {
      DbfTable& t = *currentArea_->table;
      int idx = t.fieldIndex(name);
      Value v;
      if (idx > 0 && t.getValue(idx, v)) return v;
    }
    if (const Value* var = memvars_.find(name.name)) return *var;
    ErrorRecord r = runtimeError("BASE", gen::kNoVariable, 1003, std::string(name.name));
    r.canRetry = true;
    if (errors_.launch(r) != Answer::Retry) return Value();
  }
}

void WorkAreas::assignName(const std::string& name, Value v, size_t depth) {
  memvars_.assign(name, std::move(v), depth);
}

}  // namespace vorlix
