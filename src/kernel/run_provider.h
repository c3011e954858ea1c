// The stacks, find scope, parser and streams that runs use.
#pragma once

#include "kernel/colon_frame.h"
#include "kernel/object_ref.h"
#include "kernel/stack.h"

#include <memory>

namespace orvek {

class DictionaryContext;
class Parser;
class TextRead;
class TextWrite;
class Word;
class Task;

// A short stack of dictionary contexts that a name is looked up in, the top first.
class FindScope {
public:
    explicit FindScope(DictionaryContext* base);
    void pushScope(DictionaryContext* scope);
    Word* findWordByName(std::string_view name) const;
    // The word with its execution token in the topmost context that has the name.
    Word* findWordWithXT(std::string_view name, uint32_t& xt) const;
    Stack<DictionaryContext*>& scopes() noexcept { return scopes_; }

private:
    mutable Stack<DictionaryContext*> scopes_;
};

// What the run loop asks of a provider's parser after a fault in a compile transaction: the
// rest of the unit being read is dropped.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual void drainToStreamEOF() = 0;
};

// A stream object with its reading or writing interface.
template <class I> struct StreamRef {
    Ref<Object> obj;
    I* io = nullptr;
};

class RunProvider {
public:
    RunProvider(int32_t dataLimit, int32_t returnLimit, int32_t auxLimit);
    ~RunProvider();

    ValueStack dataStack;
    ReturnStack returnStack;
    ValueStack tempStack;
    ValueStack xStack;
    ValueStack yStack;
    ValueStack zStack;
    ValueStack oStack;
    std::unique_ptr<FindScope> findScope;
    ObjectRef<Parser> parser;
    StreamRef<TextRead> stdinRef;
    StreamRef<TextWrite> stdoutRef;
    StreamRef<TextWrite> stderrRef;
    int32_t lastOp = 0;
    int32_t lastIP = 0;
    DictionaryContext* lastExecDC = nullptr;

    // The value stack of a selector: 0 data, 1 temporary, 2 X, 3 Y, 4 Z, 5 object; null for
    // any other number.
    static constexpr int32_t kStackSelectors = 6;
    ValueStack* stackBySelector(int32_t sel) noexcept {
        switch (sel) {
        case 0:
            return &dataStack;
        case 1:
            return &tempStack;
        case 2:
            return &xStack;
        case 3:
            return &yStack;
        case 4:
            return &zStack;
        case 5:
            return &oStack;
        default:
            return nullptr;
        }
    }
    TextRead* in() const noexcept { return stdinRef.io; }
    TextWrite* out() const noexcept { return stdoutRef.io; }
    TextWrite* err() const noexcept { return stderrRef.io; }
    void setStdin(Ref<Object> obj);
    void setStdout(Ref<Object> obj);
    void setStderr(Ref<Object> obj);
    void setParser(ObjectRef<Parser> p);
    void resetFindScopeBase(DictionaryContext* base);
    // Rebuilds the find scope from the task's search order.
    void withTaskFindScope(Task* task);
    // Empties all seven stacks.
    void clearStacks() noexcept;
};

// A provider with the standard limits (1024, 1024 and 256) and null streams.
std::unique_ptr<RunProvider> newStandardRunProvider();

inline constexpr int32_t kDataStackLimit = 1024;
inline constexpr int32_t kReturnStackLimit = 1024;
inline constexpr int32_t kAuxStackLimit = 256;

} // namespace orvek
