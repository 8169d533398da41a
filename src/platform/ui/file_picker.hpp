#pragma once
// The platform file picker: one operation, Open(types, completion). The completion always arrives on the
// main thread through MainThreadQueue::current(), never inside Open, possibly frames later; Open itself
// may throw (the picker could not be shown). An implementation that finds nothing to open completes with
// opened = false.
//
// NativeFileEventBridge is the scene object's component that holds the picker the scene uses; without it
// in the scene a pick cannot report back. Its picker is the process default (SetDefaultPicker, the host
// installs the desktop one) unless a caller gives it another.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.hpp"

namespace ui {

// A file handed over by a picker, or built from stored bytes.
struct PickedFile {
    std::string Name;       // file name with extension, no folder
    std::string Extension;  // extension of Name with its leading dot (".vrm"); empty when Name has none
    std::shared_ptr<const std::vector<std::uint8_t>> Data;  // may be null

    // Name, its extension and the bytes.
    static PickedFile Make(std::string name, std::shared_ptr<const std::vector<std::uint8_t>> data);
    // The extension of a file name with its dot; empty when the name has no dot after its last folder.
    static std::string ExtensionOf(std::string_view name);
};

// One entry of the type filter offered to the picker.
struct FileType {
    std::string displayName;
    std::string extension;        // without the dot
    std::string appleTypeIdentifier;
    std::string conformsTo;
    std::string mimeType;
    bool ownedByApplication = false;
};

using FilePickedCallback = std::function<void(bool opened, PickedFile file)>;

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // See the file comment. The callback is invoked exactly once unless the queue goes away first.
    virtual void Open(std::span<const FileType> types, FilePickedCallback completion) = 0;
};

// Desktop: answers every open with the file at a fixed path (the host's --vrm option), reading at most
// kMaxReadBytes so an oversized file still reaches the size check. No path, or a file that cannot be
// read: logs an error and completes with nothing opened.
class DesktopFilePicker final : public FilePicker {
public:
    static constexpr std::uint64_t kMaxReadBytes = 512ull * 1024 * 1024 + 1;

    explicit DesktopFilePicker(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    void Open(std::span<const FileType> types, FilePickedCallback completion) override;

private:
    std::string path_;
};

// Test picker: each Open takes the next scripted answer (after the last one, "nothing").
class ScriptedFilePicker final : public FilePicker {
public:
    struct Answer {
        enum class Kind { Nothing, File, Throw } kind = Kind::Nothing;
        PickedFile file;
        int delayFrames = 0;  // queue drains before the completion runs (0: the next drain)
    };
    static Answer Nothing(int delayFrames = 0) { return {Answer::Kind::Nothing, {}, delayFrames}; }
    static Answer File(PickedFile file, int delayFrames = 0) { return {Answer::Kind::File, std::move(file), delayFrames}; }
    static Answer Throw() { return {Answer::Kind::Throw, {}, 0}; }

    void Push(Answer answer) { answers_.push_back(std::move(answer)); }
    int opens() const { return opens_; }
    // The types of the last Open.
    const std::vector<FileType>& lastTypes() const { return lastTypes_; }
    void Open(std::span<const FileType> types, FilePickedCallback completion) override;

private:
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
    int opens_ = 0;
    std::vector<FileType> lastTypes_;
};

class NativeFileEventBridge : public engine::Component {
public:
    // The picker new bridges take; null: none (a pick then fails to open). Returns the previous one.
    static std::shared_ptr<FilePicker> SetDefaultPicker(std::shared_ptr<FilePicker> picker);
    static std::shared_ptr<FilePicker> DefaultPicker();

    NativeFileEventBridge() : picker_(DefaultPicker()) {}
    FilePicker* picker() const { return picker_.get(); }
    void SetPicker(std::shared_ptr<FilePicker> picker) { picker_ = std::move(picker); }

private:
    std::shared_ptr<FilePicker> picker_;
};

}  // namespace ui
