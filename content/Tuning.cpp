/*
 * Turns six JSON files of the content folder into one Tuning object, with built-in values standing
 * in for whatever fails its checks. ReadFile copies the parsed built-in document, parses the file,
 * and lets Overlay replace each field that Why accepts while logging the others. Tuning::Read then
 * copies the merged documents into plain fields without checking again, which works because
 * merging keeps the built-in shape. Get loads the one shared object on first use and Reload
 * replaces it. Builders fetch layout entries through Ui and their extra fields through the
 * UiElement readers, which log a missing name and give back a default.
 */
#include "content/Tuning.h"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "content/ContentFolder.h"
#include "platform/core/Log.h"
#include "platform/core/ReadLimits.h"

namespace game {

using nlohmann::json;

std::string_view BuiltInTuning(std::string_view file);  // TuningDefaults.cpp, made from the data

namespace {

// What a field may hold beyond its type, by the field's own name (the last part of its path) or
// by its whole path within the file.
struct Range {
  const char* key;
  double min, max;
  // Refuses a number written with a fraction or an exponent, so even 5.0 fails where 5 passes.
  bool integer = false;
  const char* const* names = nullptr;  // for a string: the values allowed
};
// Serves as "no real upper limit": OutOfRange then prints only the minimum. It also lies below
// 2147483647, the largest 32-bit int, so a whole number that passed its range can be read with
// get<int>.
constexpr double kBig = 1e9;
constexpr size_t kMaxSelectorItems = 64;
// The closing null ends the loop in Why, which has no count to go by; new names go before it.
constexpr const char* kItemNames[] = {"NormalItem", "Item01", "Item02", "Item03", "Item04", nullptr};
// The first matching row wins, and a field without a row gets only the type and float checks. A
// dotted key ties the limit to its parent: walls.first must be a whole number from 1, while
// speed.first may be 0.001. For a vector the limits hold for each of its numbers.
constexpr Range kRanges[] = {
    {"walls.first", 1, kBig, true},
    {"walls.perLevel", 0, kBig, true},
    {"speed.first", 0.001, 1000},
    {"speed.perLevel", 0, 100},
    {"fontSize", 1, kBig},
    {"size", 0, kBig},
    {"cornerRadius", 0, kBig},
    {"inset", 0, kBig},
    {"band", 0, kBig},
    {"height", 0, kBig},
    {"step", 0, kBig},
    {"left", 0, 1},
    {"width", 0, 1},
    {"anchor", 0, 1},
    {"pivot", 0, 1},
    {"characterLimit", 1, kBig, true},
    {"fillOrigin", 0, 3, true},
    {"fill", 0, 1},
    {"fadeFrom", 0, 1},
    {"fadeInSeconds", 0, kBig},
    {"holdSeconds", 0, kBig},
    {"fadeOutSeconds", 0, kBig},
    {"seconds", 0.001, kBig},
    {"pointSeconds", 0.001, kBig},
    {"distanceBetweenGroups", 0.001, kBig},
    {"wallTrigger", 0.01, 1000},
    {"collider", 0.01, 100},
    {"groupLabelDistance", 0, kBig},
    {"autoplayDelayFrames", 0, kBig, true},
    {"secondsAfterRelodeGame", 0, kBig},
    {"reviveSeconds", 0.001, kBig},
    {"musicVolume", 0, 1},
    {"screenSlideSeconds", 0, kBig},
    {"fieldOfView", 1, 179},
    {"farClip", 0.001, kBig},
    {"brightness", 0, kBig},
    {"radius", 0, kBig},
    {"offsetBetweenChild", 0, kBig},
    {"unlockLevel", 1, kBig, true},
    {"startSpeed", 0, kBig},
    {"emissionRate", 0, 100000},
    {"startLifetime", 0, 1000},
    {"startSize", 0, kBig},
    {"item", 0, 0, false, kItemNames},
    {"backgroundContrast", 1, 21},
    {"edgeWidth", 0, 0.5},
    {"sky", 0, 1},
    {"sheenFade", 0, 1},
    {"amount", 0, 1},
    {"near", 0, kBig},
    {"far", 0, kBig},
    {"glowSeconds", 0, kBig},
    {"kickSeconds", 0, kBig},
    {"plusSeconds", 0, kBig},
    {"sweepSeconds", 0, kBig},
    {"shakeSeconds", 0, kBig},
    {"flashSeconds", 0, kBig},
    {"glintSeconds", 0, kBig},
    {"pulseSeconds", 0, kBig},
    {"fadeSeconds", 0, kBig},
    {"sweepBand", 0.01, 4},
    {"sweepAlpha", 0, 1},
    {"fadeAlpha", 0, 1},
    {"trailShare", 0, 1},
    {"trailPerSpeed", 0, 1},
    {"maxTrail", 0, 10},
    {"shakeFrequency", 0, 1000},
    {"plusFontScale", 0, 10},
    {"glowGrowth", 0, 10},
    {"pulseScale", 0, 1},
    {"badgeSize", 0, kBig},
    {"badgeGap", 0, kBig},
};

// Matches the whole path or its last part after a dot. The key "size" fits "backdrop.size", where
// the character at 13 - 4 - 1 = 8 is the dot, but not "newBest.badgeSize", where that character is
// a letter. The length test comes first because the subtraction is unsigned and would wrap for a
// path no longer than the key.
const Range* RangeOf(const std::string& path) {
  for (const Range& r : kRanges) {
    std::string_view key = r.key;
    if (path == key) return &r;
    if (path.size() > key.size() && path.ends_with(key) && path[path.size() - key.size() - 1] == '.') return &r;
  }
  return nullptr;
}

std::string TypeName(const json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

// A bounded excerpt: a message never carries a whole value from a file.
std::string Quoted(const json& v) {
  // Counts characters of the JSON text, quotes and escapes included, so a string of 39 plain
  // letters becomes 41 characters and is already shortened.
  constexpr size_t kShown = 40;
  std::string text;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The string is cut before it is dumped, so a huge one is never escaped in full; the one extra
    // character keeps the result above kShown, which makes the dots appear. The cut can split a
    // UTF-8 character, and without the replace handler dump would throw on the broken half.
    text = json(s.substr(0, kShown + 1)).dump(-1, ' ', false, json::error_handler_t::replace);
  } else if (v.is_array() && v.size() > 8) {
    // Only the first eight elements are copied and dumped, so the cost of a message does not grow
    // with the number of elements.
    json head = json::array();
    for (size_t i = 0; i < 8; ++i) head.push_back(v[i]);
    text = head.dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return text.size() > kShown ? text.substr(0, kShown) + "..." : text;
}

// Every number of ours is read as a float: a value past its range would become an infinity.
bool FitsAFloat(double x) { return std::isfinite(x) && std::abs(x) <= std::numeric_limits<float>::max(); }

// A stream drops trailing zeros, so a limit reads as 0.001 or 179, where std::to_string would give
// 0.001000 and 179.000000.
std::string Num(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

// A fontSize of 0 gives "0 is out of range (at least 1)", and a fieldOfView of 200 gives "200 is
// out of range (1 to 179)".
std::string OutOfRange(const json& v, const Range& r) {
  std::string text = Quoted(v) + " is out of range (";
  if (r.max >= kBig) return text + "at least " + Num(r.min) + ")";
  return text + Num(r.min) + " to " + Num(r.max) + ")";
}

// Why `v` cannot stand for the built-in `def` at `path` (empty when it can); `path` is extended
// to the part at fault.
std::string Why(const json& def, const json& v, std::string& path) {
  // Looked up before the path is extended, so it belongs to this value. Null means that no row of
  // the table applies.
  const Range* range = RangeOf(path);
  if (def.is_number()) {
    if (!v.is_number()) return "expected a number, found " + TypeName(v);
    double x = v.get<double>();
    // Comes before the range test because a field may have no range, and a double such as 1e300
    // would still not fit the float it is read into.
    if (!FitsAFloat(x)) return Quoted(v) + " is beyond what the game can hold";
    if (range && (x < range->min || x > range->max)) {
      return OutOfRange(v, *range);
    }
    // Tested after the range, so 0.5 for walls.first is reported as out of range and 1.5 as not a
    // whole number.
    if (range && range->integer && !v.is_number_integer()) return "expected a whole number, found " + Quoted(v);
    return {};
  }
  if (def.is_string()) {
    if (!v.is_string()) return "expected a string, found " + TypeName(v);
    if (range && range->names) {
      for (const char* const* n = range->names; *n; ++n) {
        if (v.get<std::string>() == *n) return {};
      }
      return Quoted(v) + " is not one of the known names";
    }
    return {};
  }
  if (def.is_boolean()) return v.is_boolean() ? std::string() : "expected true or false, found " + TypeName(v);
  if (def.is_object()) {
    if (!v.is_object()) return "expected an object, found " + TypeName(v);
    // Reached only for objects inside lists, since Overlay walks the other objects itself. Here a
    // missing member is a failure of the whole entry, as there is no matching built-in entry to
    // fill the gap from.
    for (auto& [key, d] : def.items()) {
      if (key.starts_with('_')) continue;
      std::string sub = path + "." + key;
      if (!v.contains(key)) {
        path = sub;
        return "missing";
      }
      // The nested call extends sub to the exact part at fault, and it is copied to path only on
      // failure. A bad name in the third wheel entry thus comes back as "items[2].item".
      if (std::string why = Why(d, v[key], sub); !why.empty()) {
        path = sub;
        return why;
      }
    }
    return {};
  }
  if (def.is_array()) {
    // Elements that are arrays or objects make a list of free length; anything else is a vector
    // whose length is fixed. The empty test protects def[0], since indexing a const array past its
    // end is undefined.
    bool list = !def.empty() && (def[0].is_array() || def[0].is_object());
    if (!v.is_array()) {
      return (list ? std::string("expected a list") : "expected " + std::to_string(def.size()) + " numbers") +
             ", found " + TypeName(v);
    }
    if (!list) {
      // A vector or a colour: as many numbers as the built-in one; four numbers are a colour.
      if (v.size() != def.size()) return "expected " + std::to_string(def.size()) + " numbers, found " + Quoted(v);
      for (const json& x : v) {
        if (!x.is_number()) return "expected " + std::to_string(def.size()) + " numbers, found " + Quoted(v);
        if (!FitsAFloat(x.get<double>())) return Quoted(v) + " is beyond what the game can hold";
        if (def.size() == 4 && x.get<double>() < 0) return "a colour's channels are 0 or more, found " + Quoted(v);
        // One number outside the range refuses the whole vector: a collider of [1, 0, 1] fails
        // because 0 is below 0.01, and all three built-in numbers stay.
        if (range && (x.get<double>() < range->min || x.get<double>() > range->max)) {
          return OutOfRange(v, *range);
        }
      }
      return {};
    }
    if (v.empty()) return "the list is empty";
    // The wheel places its items by going over them all for each: a few dozen are what it is for.
    if (path == "items" && v.size() > kMaxSelectorItems) {
      return "more than " + std::to_string(kMaxSelectorItems) + " items (" + std::to_string(v.size()) + ")";
    }
    for (size_t i = 0; i < v.size(); ++i) {
      std::string sub = path + "[" + std::to_string(i) + "]";
      // Each entry is held against the first built-in one, so the file's list may be shorter or
      // longer than the built-in list. One bad entry refuses the list as a whole, because Overlay
      // assigns it only when no reason comes back.
      if (std::string why = Why(def[0], v[i], sub); !why.empty()) {
        path = sub;
        return why;
      }
    }
    return {};
  }
  // Reached when the built-in value is null, which sets no condition on what the file gives.
  return {};
}

// The field may name a part, such as "items[2].item", although the value kept is that of the whole
// field, here the complete items list.
void Complain(const std::string& file, const std::string& field, const std::string& why) {
  qf::Log::Error(file + ": " + field + ": " + why + "; keeping the built-in value");
}

// Lays the file's values over the built-in ones, field by field: objects are gone through
// member by member, anything else is taken whole or not at all.
void Overlay(json& into, const json& given, const std::string& file, const std::string& path) {
  // Walks the built-in members, so the result never gains or loses a key; only values are
  // assigned, which leaves the iteration valid. If a file gives camera.farClip correctly and
  // camera.fieldOfView as 200, the first is taken and the second keeps its built-in value.
  for (auto& [key, def] : into.items()) {
    if (key.starts_with('_')) continue;
    std::string field = path.empty() ? key : path + "." + key;
    // Has to come before given[key]: on a const JSON object, indexing a key that is absent is
    // undefined.
    if (!given.contains(key)) {
      Complain(file, field, "missing");
      continue;
    }
    const json& v = given[key];
    // An object given where another kind is expected, or the reverse, does not recurse; it goes on
    // to Why, which reports the mismatch.
    if (def.is_object() && v.is_object()) {
      Overlay(def, v, file, field);
      continue;
    }
    // A copy, because Why changes its path argument to point at the part at fault.
    std::string at = field;
    if (std::string why = Why(def, v, at); !why.empty()) {
      Complain(file, at, why);
      continue;
    }
    def = v;
  }
  // A second pass, from the file's side, catches misspelt or surplus keys that the first loop
  // cannot see. Keys that start with an underscore are passed over in both.
  for (auto& [key, v] : given.items()) {
    (void)v;
    if (!key.starts_with('_') && !into.contains(key)) {
      qf::Log::Error(file + ": " + (path.empty() ? key : path + "." + key) + ": not a field the game knows; ignored");
    }
  }
}

// The built-in values of a file, parsed once: each read lays the file over a copy.
const json& BuiltIn(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, json, std::less<>> parsed;  // never erased: a value stays put
  // Covers both the lookup and the insertion. The reference returned is used after the lock is
  // released, which works because map nodes do not move when others are added and a parsed
  // document is not changed once stored.
  std::lock_guard lock(mutex);
  auto it = parsed.find(name);
  // With exceptions turned off, text that fails to parse yields a discarded value instead of a
  // throw.
  if (it == parsed.end()) it = parsed.emplace(name, json::parse(BuiltInTuning(name), nullptr, false)).first;
  return it->second;
}

// The file's values over the built-in ones; a file that cannot be read or parsed gives the
// built-in values whole.
json ReadFile(const std::string& dir, const std::string& name) {
  // A copy, since Overlay writes into it; the cached built-in document must stay unchanged for the
  // next read.
  json doc = BuiltIn(name);
  const std::string path = dir + "/data/" + name;
  std::string text, error;
  if (!qf::ReadRegularFile(path, qf::kMaxDataFileBytes, text, error)) {
    qf::Log::Error(path + ": " + error + "; using the built-in values");
    return doc;
  }
  // Checked before parsing: no field of ours nests deep, and a deep value costs at every step.
  if (qf::NestedDeeperThan(text, qf::kMaxDataFileDepth)) {
    qf::Log::Error(path + ": nested deeper than " + std::to_string(qf::kMaxDataFileDepth) +
                   " levels; using the built-in values");
    return doc;
  }
  json given = json::parse(text, nullptr, false);
  // A parse error shows up as a discarded value because exceptions are off. Valid JSON of another
  // kind, such as a list at the top, is refused too, since Overlay looks fields up by key.
  if (given.is_discarded() || !given.is_object()) {
    qf::Log::Error(path + ": not a JSON object; using the built-in values");
    return doc;
  }
  Overlay(doc, given, path, "");
  return doc;
}

// The readers below see only values the built-in file's shape allows.
qf::Vec2 V2(const json& j) { return {j[0].get<float>(), j[1].get<float>()}; }
qf::Vec3 V3(const json& j) { return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()}; }
qf::Color Col(const json& j) { return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()}; }

// Takes the entry over: it is kept whole in the element.
UiElement ReadElement(json j, std::string where) {
  // Fields that the entry lacks keep the defaults of UiElement, which centre the anchor and pivot.
  // hasColor records whether a colour was given, as the colour value alone could not tell.
  UiElement e;
  e.where = std::move(where);
  if (j.contains("anchor")) e.anchor = V2(j["anchor"]);
  if (j.contains("pivot")) e.pivot = V2(j["pivot"]);
  if (j.contains("position")) e.position = V2(j["position"]);
  if (j.contains("size")) e.size = V2(j["size"]);
  if (j.contains("color")) {
    e.hasColor = true;
    e.color = Col(j["color"]);
  }
  if (j.contains("text")) e.text = j["text"].get<std::string>();
  if (j.contains("fontSize")) e.fontSize = j["fontSize"].get<float>();
  if (j.contains("bold")) e.bold = j["bold"].get<bool>();
  if (j.contains("cornerRadius")) e.cornerRadius = j["cornerRadius"].get<float>();
  if (auto w = j.find("wide"); w != j.end() && w->is_object()) {
    // Builds the wide element from the whole entry with the wide members laid over it: an entry of
    // size [200, 50] whose wide part gives only a position keeps that size. The wide key has to be
    // erased from the copy, or the recursive call would find it again and not end.
    json merged = j;
    merged.erase("wide");
    for (auto& [key, value] : w->items()) merged[key] = value;
    e.wide = std::make_shared<UiElement>(ReadElement(std::move(merged), e.where + " (wide)"));
  }
  // Moved last, because everything above still reads from j.
  e.entry = std::move(j);
  return e;
}

// Holds the one shared object; it starts as null, which is how Get knows that nothing has been
// read yet.
std::unique_ptr<Tuning>& Current() {
  static std::unique_ptr<Tuning> tuning;
  return tuning;
}

}  // namespace

namespace {

// The pointer leads into the entry itself, so it is good only while the element exists and its
// entry is unchanged. Null means the field is absent, and that has been logged.
const json* Field(const json& entry, std::string_view key, std::string_view where) {
  auto it = entry.find(key);
  if (it == entry.end()) {
    qf::Log::Error(std::string(where) + " has no field " + std::string(key));
    return nullptr;
  }
  return &*it;
}

}  // namespace

// A missing field is logged and gives 0; a field of another type gives 0 as well, but without a
// message.
float UiElement::Number(std::string_view key) const {
  const json* j = Field(entry, key, where);
  return j && j->is_number() ? j->get<float>() : 0;
}

qf::Vec2 UiElement::Vector(std::string_view key) const {
  const json* j = Field(entry, key, where);
  // The length is checked before V2 indexes the array, so a list of any other size gives a default
  // vector.
  return j && j->is_array() && j->size() == 2 ? V2(*j) : qf::Vec2{};
}

qf::Color UiElement::ColorOf(std::string_view key) const {
  const json* j = Field(entry, key, where);
  return j && j->is_array() && j->size() == 4 ? Col(*j) : qf::Color{};
}

std::string UiElement::Text(std::string_view key) const {
  const json* j = Field(entry, key, where);
  return j && j->is_string() ? j->get<std::string>() : std::string();
}

Tuning Tuning::Read(const std::string& contentDir) {
  Tuning t;
  // From here on values are indexed and converted without tests. Any field read below must
  // therefore exist in the built-in file with the same type, because that document decides which
  // keys the merged one has.
  json levels = ReadFile(contentDir, "levels.json");
  t.levels.firstWalls = levels["walls"]["first"].get<int>();
  t.levels.wallsPerLevel = levels["walls"]["perLevel"].get<int>();
  t.levels.firstSpeed = levels["speed"]["first"].get<float>();
  t.levels.speedPerLevel = levels["speed"]["perLevel"].get<float>();
  t.levels.firstColor = Col(levels["firstColor"]);
  // The list may have any length from one up, and its order is kept.
  for (const json& c : levels["colors"]) t.levels.colors.push_back(Col(c));

  json colors = ReadFile(contentDir, "colors.json");
  t.colors.wall = Col(colors["wall"]);
  t.colors.player = Col(colors["player"]);
  t.colors.lockedItem = Col(colors["lockedItem"]);
  t.colors.button = Col(colors["button"]);
  t.colors.label = Col(colors["label"]);
  t.colors.backgroundTop = Col(colors["gameBackground"]["top"]);
  t.colors.backgroundBottom = Col(colors["gameBackground"]["bottom"]);
  t.colors.backgroundBrightness = colors["gameBackground"]["brightness"].get<float>();

  json course = ReadFile(contentDir, "course.json");
  CourseNumbers& c = t.course;
  c.distanceBetweenGroups = course["distanceBetweenGroups"].get<float>();
  c.groupLabelDistance = course["groupLabelDistance"].get<float>();
  c.groupLabelPosition = V3(course["groupLabel"]["position"]);
  c.groupLabelFontSize = course["groupLabel"]["fontSize"].get<float>();
  c.groupLabelColor = Col(course["groupLabel"]["color"]);
  c.wallTrigger = V3(course["wallTrigger"]);
  c.avatarCollider = V3(course["avatar"]["collider"]);
  c.avatarSpin = V3(course["avatar"]["spin"]);
  c.autoplayDelayFrames = course["autoplayDelayFrames"].get<int>();
  c.secondsAfterRelodeGame = course["secondsAfterRelodeGame"].get<float>();
  c.reviveSeconds = course["reviveSeconds"].get<float>();
  c.musicVolume = course["musicVolume"].get<float>();
  c.screenSlideSeconds = course["screenSlideSeconds"].get<float>();
  c.cameraPosition = V3(course["camera"]["position"]);
  c.cameraFieldOfView = course["camera"]["fieldOfView"].get<float>();
  c.cameraFarClip = course["camera"]["farClip"].get<float>();
  c.starsPosition = V3(course["stars"]["position"]);
  c.starsBoxSize = V3(course["stars"]["boxSize"]);
  c.starsStartSpeed = course["stars"]["startSpeed"].get<float>();
  c.starsEmissionRate = course["stars"]["emissionRate"].get<float>();
  c.starsStartLifetime = course["stars"]["startLifetime"].get<float>();
  c.starsStartSize = course["stars"]["startSize"].get<float>();

  json selector = ReadFile(contentDir, "selector.json");
  t.selector.position = V3(selector["position"]);
  t.selector.radius = selector["radius"].get<float>();
  t.selector.offsetBetweenChild = selector["offsetBetweenChild"].get<float>();
  t.selector.backdropPosition = V3(selector["backdrop"]["position"]);
  t.selector.backdropSize = V3(selector["backdrop"]["size"]);
  // The rule's name becomes the map key, so the rules end up sorted by name, whereas the items
  // below keep the order of the file.
  for (auto& [rule, entry] : selector["levelRules"].items()) {
    t.selector.levelRules[rule] = {entry["unlockLevel"].get<int>(), entry["condition"].get<std::string>()};
  }
  for (const json& item : selector["items"]) {
    t.selector.items.push_back({item["shape"].get<std::string>(), item["item"].get<std::string>()});
  }

  json effects = ReadFile(contentDir, "effects.json");
  // This and the later section references point into effects, which lives until the function
  // returns; the values themselves are copied out.
  const json& light = effects["light"];
  LightTuning& l = t.light;
  l.toLight = V3(light["toLight"]);
  l.key = light["key"].get<float>();
  l.ambient = light["ambient"].get<float>();
  l.sky = light["sky"].get<float>();
  l.sheen = light["sheen"].get<float>();
  l.sheenFade = light["sheenFade"].get<float>();
  l.edge = light["edge"].get<float>();
  l.edgeWidth = light["edgeWidth"].get<float>();
  l.glint = light["glint"].get<float>();
  l.hazeNear = light["haze"]["near"].get<float>();
  l.hazeFar = light["haze"]["far"].get<float>();
  l.haze = light["haze"]["amount"].get<float>();
  l.backgroundContrast = light["backgroundContrast"].get<float>();
  ImpactEffects::Tuning& fx = t.effects;
  const json& pass = effects["pass"];
  fx.glowSeconds = pass["glowSeconds"].get<float>();
  fx.glowColor = Col(pass["glowColor"]);
  fx.glowGrowth = pass["glowGrowth"].get<float>();
  fx.kickDistance = pass["kickDistance"].get<float>();
  fx.kickSeconds = pass["kickSeconds"].get<float>();
  fx.plusText = pass["plusText"].get<std::string>();
  fx.plusSeconds = pass["plusSeconds"].get<float>();
  fx.plusRise = pass["plusRise"].get<float>();
  fx.plusFontScale = pass["plusFontScale"].get<float>();
  fx.plusColor = Col(pass["plusColor"]);
  const json& levelUp = effects["levelUp"];
  fx.sweepSeconds = levelUp["sweepSeconds"].get<float>();
  fx.sweepBand = levelUp["sweepBand"].get<float>();
  fx.sweepAlpha = levelUp["sweepAlpha"].get<float>();
  const json& stars = effects["stars"];
  fx.trailFromSpeed = stars["fromSpeed"].get<float>();
  fx.trailPerSpeed = stars["trailPerSpeed"].get<float>();
  fx.maxTrail = stars["maxTrail"].get<float>();
  const json& wrong = effects["wrongWall"];
  fx.shakeSeconds = wrong["shakeSeconds"].get<float>();
  fx.shakeDistance = wrong["shakeDistance"].get<float>();
  fx.shakeRoll = wrong["shakeRoll"].get<float>();
  fx.shakeFrequency = wrong["shakeFrequency"].get<float>();
  fx.flashSeconds = wrong["flashSeconds"].get<float>();
  fx.flashColor = Col(wrong["flashColor"]);
  fx.glintSeconds = wrong["glintSeconds"].get<float>();
  fx.glint = wrong["glint"].get<float>();
  const json& best = effects["newBest"];
  fx.newBestText = best["text"].get<std::string>();
  fx.newBestFontSize = best["fontSize"].get<float>();
  fx.newBestTextColor = Col(best["textColor"]);
  fx.newBestBadgeColor = Col(best["badgeColor"]);
  fx.newBestBadgeSize = V2(best["badgeSize"]);
  fx.newBestGap = best["badgeGap"].get<float>();
  fx.pulseSeconds = best["pulseSeconds"].get<float>();
  fx.pulseScale = best["pulseScale"].get<float>();
  const json& reduced = effects["reduceMotion"];
  fx.fadeSeconds = reduced["fadeSeconds"].get<float>();
  fx.fadeAlpha = reduced["fadeAlpha"].get<float>();
  fx.trailShare = reduced["trailShare"].get<float>();

  json layout = ReadFile(contentDir, "layout.json");
  for (auto& [screen, entries] : layout.items()) {
    // Underscore keys and values that are not objects hold no layout entries, and the loop over
    // the entries applies the same test.
    if (screen.starts_with('_') || !entries.is_object()) continue;
    auto& elements = t.layout_[screen];
    for (auto& [name, entry] : entries.items()) {
      if (name.starts_with('_') || !entry.is_object()) continue;
      // The entry is moved out of layout, which is not read again afterwards. The second argument
      // is the name that log messages use, for instance "layout.json Game.Resume".
      elements.emplace(name, ReadElement(std::move(entry), "layout.json " + screen + "." + name));
    }
  }
  return t;
}

// The reference stays good until the next Reload, which destroys the object behind it.
const Tuning& Tuning::Get() {
  if (!Current()) Reload();
  return *Current();
}

// The new object is read in full before the assignment destroys the old one, so the shared pointer
// is not null in between.
void Tuning::Reload() { Current() = std::make_unique<Tuning>(Read(ContentDir())); }

const UiElement& Tuning::Ui(std::string_view screen, std::string_view name) const {
  // A static default lets a failed lookup still return a valid reference. Its entry is a null JSON
  // value, in which find locates nothing, so asking it for a Number logs once more and gives 0.
  static const UiElement none;
  auto s = layout_.find(screen);
  if (s != layout_.end()) {
    auto it = s->second.find(name);
    if (it != s->second.end()) return it->second;
  }
  qf::Log::Error("layout.json has no entry " + std::string(screen) + "." + std::string(name));
  return none;
}

}  // namespace game
