// type_info with the layout that the compiler's type descriptors have under Microsoft's ABI: a
// table pointer, the cached readable name and the decorated name. Comparison, hashing and names
// come from the runtime DLL; the table itself and the per-module name cache live in the start-up
// library.
#pragma once

#include <vcruntime_exception.h>

#pragma pack(push, _CRT_PACKING)

extern "C" {
// Left incomplete on purpose: code here just passes its address to the runtime.
struct __type_info_node;
extern __type_info_node __type_info_root_node;

// Laid over descriptors that the compiler emits. In type_info it follows the table pointer, so on
// x86 the cached name is at offset 4 and the decorated name at 8. Copying is deleted because a
// copy would hold a single character of the name.
struct __std_type_info_data {
    char const* _UndecoratedName;
    // The declared length is nominal; the descriptor's null-terminated name runs on past it.
    char const _DecoratedName[1];
    __std_type_info_data() = delete;
    __std_type_info_data(__std_type_info_data const&) = delete;
    __std_type_info_data& operator=(__std_type_info_data const&) = delete;
};

// The sign of the result gives the order and zero means the same type. Going through the runtime
// matters because two modules can each hold a descriptor for one type, so addresses alone do not
// decide equality.
_VCRTIMP int __cdecl __std_type_info_compare(__std_type_info_data const* _Lhs,
                                             __std_type_info_data const* _Rhs);
_VCRTIMP size_t __cdecl __std_type_info_hash(__std_type_info_data const* _Data);
_VCRTIMP char const* __cdecl __std_type_info_name(__std_type_info_data* _Data, __type_info_node* _RootNode);
// The DLL entry point calls this after the module's exit table, so that exit functions can still
// ask for type names.
_VCRTIMP void __cdecl __std_type_info_destroy_list(__type_info_node* _RootNode);
}

extern "C++" class type_info {
public:
    type_info(type_info const&) = delete;
    type_info& operator=(type_info const&) = delete;

    [[nodiscard]] size_t hash_code() const noexcept { return __std_type_info_hash(&_Data); }
    [[nodiscard]] bool operator==(type_info const& _Other) const noexcept
    {
        return __std_type_info_compare(&_Data, &_Other._Data) == 0;
    }
    [[nodiscard]] bool operator!=(type_info const& _Other) const noexcept
    {
        return __std_type_info_compare(&_Data, &_Other._Data) != 0;
    }
    [[nodiscard]] bool before(type_info const& _Other) const noexcept
    {
        return __std_type_info_compare(&_Data, &_Other._Data) < 0;
    }
    [[nodiscard]] char const* name() const noexcept
    {
        // Passes the cache root of the module this inline code is compiled into, so the name must
        // not be used after that module unloads.
        return __std_type_info_name(&_Data, &__type_info_root_node);
    }
    [[nodiscard]] char const* raw_name() const noexcept { return _Data._DecoratedName; }

    virtual ~type_info() noexcept;

private:
    // Mutable because name() is const, yet the runtime may fill in the cached name.
    mutable __std_type_info_data _Data;
};

namespace std {

using ::type_info;

class bad_cast : public exception {
public:
    // The int argument selects the base constructor that keeps the pointer and leaves _DoFree
    // false; its value is not read.
    bad_cast() noexcept : exception("bad cast", 1) {}
    // The text is not copied, so it must outlive the exception, as a string literal does.
    static bad_cast __construct_from_string_literal(char const* const _Message) noexcept
    {
        return bad_cast(_Message, 1);
    }

private:
    bad_cast(char const* const _Message, int) noexcept : exception(_Message, 1) {}
};

class bad_typeid : public exception {
public:
    bad_typeid() noexcept : exception("bad typeid", 1) {}
    static bad_typeid __construct_from_string_literal(char const* const _Message) noexcept
    {
        return bad_typeid(_Message, 1);
    }

private:
    // Lets the derived class reach the private message constructor below.
    friend class __non_rtti_object;
    bad_typeid(char const* const _Message, int) noexcept : exception(_Message, 1) {}
};

class __non_rtti_object : public bad_typeid {
public:
    static __non_rtti_object __construct_from_string_literal(char const* const _Message) noexcept
    {
        return __non_rtti_object(_Message, 1);
    }

private:
    __non_rtti_object(char const* const _Message, int) noexcept : bad_typeid(_Message, 1) {}
};

}  // namespace std

#pragma pack(pop)
