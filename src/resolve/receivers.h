// How the typed tier reads a receiver, whatever the language: the words for
// the object a method runs on and for its bases, the languages whose methods
// reach their type's members by bare name, and the type written for a
// variable as the one type name it stands for.
#pragma once

#include <optional>
#include <string_view>

namespace srcmesh::resolve {

// self, this, $this, Self: the object (or type) the enclosing method belongs to.
bool is_self_word(std::string_view receiver);

// super, base: the bases of the type the enclosing method belongs to.
bool is_super_word(std::string_view receiver);

// Languages where a method calls another member of its type by bare name
// (`save()` for `this.save()`), given by their tags.
bool members_in_scope(std::string_view lang);

// True for the languages whose runtime names are known below.
bool knows_runtime_names(std::string_view lang);

// A function or member name the language's own runtime declares (Python's
// next, dict.items and every __dunder__; JavaScript's Array.map, JSON.parse):
// a call of it on a receiver of unknown type may well reach the runtime, so
// the name alone says nothing about which definition of the input it reaches.
bool is_runtime_name(std::string_view lang, std::string_view name);

// The type every class derives from when it names none (Python's object);
// naming it as a base adds nothing from outside the input.
bool is_root_type(std::string_view lang, std::string_view name);

// A name as a language writes an identifier (letters, digits, _, $; not a
// digit first); bytes beyond ASCII count as letters.
bool is_identifier(std::string_view text);

// The one type a written type stands for, when it stands for one: quotes,
// references, pointers and nullability around it are dropped, and so is a
// null-like member of a union; a generic type stands for its own name.
//   Context -> Context     "Environment" -> Environment     Optional[Frame] -> Frame
//   ParseStatus | undefined -> ParseStatus     &mut Buf -> Buf     User? -> User
//   Foo[int] -> Foo     A | B -> none     Foo[] -> none     Node"] -> none
std::optional<std::string_view> written_type_name(std::string_view text);

}  // namespace srcmesh::resolve
