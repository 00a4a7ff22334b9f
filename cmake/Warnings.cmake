# Warnings for every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(QUORLEN_WERROR)
    add_compile_options(-Werror)
endif()
