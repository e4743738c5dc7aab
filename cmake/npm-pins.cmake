# Pinned npm packages for the tree-sitter runtime and grammars.
#
# Each entry: package name, exact version, npm's integrity string (sha512,
# base64, as shown by the registry / lockfiles) and the same digest in hex,
# which is what CMake's file(SHA512) produces.  deps.cmake checks every
# tarball against the hex digest before unpacking it.
#
# To bump a pin: update version and integrity, then recompute the hex form,
# e.g. python3 -c "import base64,sys;print(base64.b64decode(sys.argv[1][7:]).hex())" 'sha512-...'

srcmesh_npm_pin("tree-sitter" "0.25.1"
  "sha512-mrcEdkYtHfrK1A6fs3O6FxkBo0Qig5XUXqHhxUOQu0bmPo00QF4XaSx4edpazdHwxnSCjlGKGgIqWdaN4dvTLA=="
  "9ab70476462d1dfacad40e9fb373ba171901a344228395d45ea1e1c54390bb46e63e8d34405e17692c7879da5acdd1f0c674828e518a1a022a59d68de1dbd32c")
srcmesh_npm_pin("tree-sitter-rust" "0.24.0"
  "sha512-NWemUDf629Tfc90Y0Z55zuwPCAHkLxWnMf2RznYu4iBkkrQl2o/CHGB7Cr52TyN5F1DAx8FmUnDtCy9iUkXZEQ=="
  "3567a65037fadbd4df73dd18d19e79ceec0f0801e42f15a731fd91ce762ee2206492b425da8fc21c607b0abe764f23791750c0c7c1665270ed0b2f625245d911")
srcmesh_npm_pin("tree-sitter-typescript" "0.23.2"
  "sha512-e04JUUKxTT53/x3Uq1zIL45DoYKVfHH4CZqwgZhPg5qYROl5nQjV+85ruFzFGZxu+QeFVbRTPDRnqL9UbU4VeA=="
  "7b4e095142b14d3e77ff1dd4ab5cc82f8e43a182957c71f8099ab081984f839a9844e9799d08d5fbce6bb85cc5199c6ef9078555b4533c3467a8bf546d4e1578")
srcmesh_npm_pin("tree-sitter-python" "0.23.6"
  "sha512-yIM9z0oxKIxT7bAtPOhgoVl6gTXlmlIhue7liFT4oBPF/lha7Ha4dQBS82Av6hMMRZoVnFJI8M6mL+SwWoLD3A=="
  "c8833dcf4a31288c53edb02d3ce860a1597a8135e59a5221b9eee58854f8a013c5fe585aec76b8750052f3602fea130c459a159c5248f0cea62fe4b05a82c3dc")
srcmesh_npm_pin("tree-sitter-go" "0.25.0"
  "sha512-APBc/Dq3xz/e35Xpkhb1blu5UgW+2E3RyGWawZSCNcbGwa7jhSQPS8KsUupuzBla8PCo8+lz9W/JDJjmfRa2tw=="
  "00f05cfc3ab7c73fdedf95e99216f56e5bb95205bed84dd1c8659ac1948235c6c6c1aee385240f4bc2ac52ea6ecc195af0f0a8f3e973f56fc90c98e67d16b6b7")
srcmesh_npm_pin("tree-sitter-bash" "0.25.1"
  "sha512-7hMytuYIMoXOq24yRulgIxthE9YmggZIOHCyPTTuJcu6EU54tYD+4G39cUb28kxC6jMf/AbPfWGLQtgPTdh3xw=="
  "ee1332b6e6083285ceab6e3246e960231b6113d6268206483870b23d34ee25cbba114e78b580fee06dfd7146f6f24c42ea331ffc06cf7d618b42d80f4dd877c7")
srcmesh_npm_pin("tree-sitter-c" "0.24.1"
  "sha512-lkYwWN3SRecpvaeqmFKkuPNR3ZbtnvHU+4XAEEkJdrp3JfSp2pBrhXOtvfsENUneye76g889Y0ddF2DM0gEDpA=="
  "96463058ddd245e729bda7aa9852a4b8f351dd96ed9ef1d4fb85c010490976ba7725f4a9da906b8573adbdfb043549dec9eefa83cf3d63475d1760ccd20103a4")
srcmesh_npm_pin("tree-sitter-cpp" "0.23.4"
  "sha512-qR5qUDyhZ5jJ6V8/umiBxokRbe89bCGmcq/dk94wI4kN86qfdV8k0GHIUEKaqWgcu42wKal5E97LKpLeVW8sKw=="
  "a91e6a503ca16798c9e95f3fba6881c689116def3d6c21a672afdd93de3023890df3aa9f755f24d061c850429aa9681cbb8db029a97913decb2a92de556f2c2b")
srcmesh_npm_pin("tree-sitter-java" "0.23.5"
  "sha512-Yju7oQ0Xx7GcUT01mUglPP+bYfvqjNCGdxqigTnew9nLGoII42PNVP3bHrYeMxswiCRM0yubWmN5qk+zsg0zMA=="
  "623bbba10d17c7b19c513d359948253cff9b61fbea8cd086771aa28139dec3d9cb1a8208e363cd54fddb1eb61e331b3088244cd32b9b5a6379aa4fb3b20d3330")
srcmesh_npm_pin("tree-sitter-ruby" "0.23.1"
  "sha512-d9/RXgWjR6HanN7wTYhS5bpBQLz1VkH048Vm3CodPGyJVnamXMGb8oEhDypVCBq4QnHui9sTXuJBBP3WtCw5RA=="
  "77dfd15e05a347a1da9cdef04d8852e5ba4140bcf55641f4e3c566dc2a1d3c6c895676a65cc19bf281210f2a55081ab84271ee8bdb135ee24104fdd6b42c3944")
srcmesh_npm_pin("tree-sitter-php" "0.24.2"
  "sha512-zwgAePc/HozNaWOOfwRAA+3p8yhuehRw8Fb7vn5qd2XjiIc93uJPryDTMYTSjBRjVIUg/KY6pM3rRzs8dSwKfw=="
  "cf080078f73f1e8ccd69638e7f044003ede9f3286e7a1470f056fbbe7e6a7765e388873ddee24faf20d33184d28c1463548520fca63aa4cdeb473b3c752c0a7f")
srcmesh_npm_pin("tree-sitter-swift" "0.7.1"
  "sha512-pneKVTuGamaBsqqqfB9BvNQjktzh/0IVPR54jLB5Fq/JTDQwYHd0Wo6pVyZ5jAYpbztzq+rJ/rpL9ruxTmSoKw=="
  "a6778a553b866a6681b2aaaa7c1f41bcd42392dce1ff42153d1e788cb07916afc94c34306077745a8ea95726798c06296f3b73abeac9feba4bf6bbb14e64a82b")
srcmesh_npm_pin("@tree-sitter-grammars/tree-sitter-kotlin" "1.1.0"
  "sha512-vlVXaxEE8t2kpJgfZpa8XVvxcnKw9AYtRTgy7KWjsDmAsadk06RxAT80IXOgGQnmM9i/orQn1nD84gPNUHu6DQ=="
  "be55576b1104f2dda4a4981f6696bc5d5bf17272b0f4062d453832eca5a3b03980b1a764d3a471013f342173a01909e633d8bfa2b427d670fce203cd507bba0d")
srcmesh_npm_pin("tree-sitter-solidity" "1.2.13"
  "sha512-nO2AbcAuz2Qba8JnPNe/3FVjRRvGY3ApxSJ8UPIzfynJm4PYCMbBoXxxbprvMgjCbGYR/ZrHGIPKzXV7zBa+lQ=="
  "9ced806dc02ecf641b6bc2673cd7bfdc5563451bc6637029c5227c50f2337f29c99b83d808c6c1a17c716e9aef3208c26c6611fd9ac71883cacd757bcc16be95")
srcmesh_npm_pin("@derekstride/tree-sitter-sql" "0.3.11"
  "sha512-YRtTXVWK4n7/3BUGchhGcW/IF1u2ldR2fd0t3Uw7ymbGXcRfiG3v1T6N43jQKXz2LwN+Nx+Ab96T0HtusBVH9g=="
  "611b535d558ae27effdc1506721846716fc8175bb695d4767ddd2ddd4c3bca66c65dc45f886defd53e8de378d0297cf62f037e371f806fde93d07b6eb01547f6")
srcmesh_npm_pin("@tree-sitter-grammars/tree-sitter-hcl" "1.2.0"
  "sha512-2bVnOojkkdMLevp0G4v3ksbNoOQFc/Pt9GAdWX4i3aykVyI+CkktE1hsF/XAeUQFjwgGrVZnEyeCll5oD7Ibfg=="
  "d9b5673a88e491d30b7afa741b8bf792c6cda0e40573f3edf4601d597e22ddaca457223e0a492d13586c17f5c07944058f0806ad5667132782965e680fb21b7e")
srcmesh_npm_pin("tree-sitter-c-sharp" "0.24.0"
  "sha512-M7VLq8mZEmPz3HNyocw484Pdai/DdSycrSlFrLqzjmhUPqhph3VellWbtx9mWcyTXgHWpNQzymFDrLt8IIna5w=="
  "33b54babc9991263f3dc7372a1cc38f383dd6a2fc3752c9cad2945acbab38e68543ea86987755e96559bb71f6659cc935e01d6a4d433ca6143acbb7c2089dae7")
srcmesh_npm_pin("tree-sitter-scala" "0.24.0"
  "sha512-vkMuAUrBZ1zZz2XcGDQk18Kz73JkpgaeXzbNVobPke0G35sd9jH32aUxG6OLRKM7et0TbsfqkWf4DeJoGk4K1g=="
  "be432e014ac1675cd9cf65dc183424d7c2b3ef7264a6069e5f36cd5686cf91ed06df9b1df631f7d9a5311ba38b44a33b7add136ec7ea9167f80de2681a4e0ad6")
srcmesh_npm_pin("@sengac/tree-sitter-dart" "1.1.6"
  "sha512-lLsF6pVmsC8+JkCnSvRzqa1jJYs+129EOn93MZCsvNnmDrZ2gcEaiqhTj69ttsjQZ2sR+LNxumdphHsw/Ln0Ew=="
  "94bb05ea9566b02f3e2640a74af473a9ad63258b3ed76f443a7f773190acbcd9e60eb67681c11a8aa8538faf6db6c8d0676b11f8b371ba6769847b30fcb9f413")
srcmesh_npm_pin("@tree-sitter-grammars/tree-sitter-lua" "0.4.1"
  "sha512-EwagFaU6ZveVk18/Y8qUhZkkiBKnQ7dSCHbm//TUroLVKy3i1rOYGy/cNHtSkAb1eDvS1HhCLybH2S541Cya/g=="
  "1306a015a53a66f795935f3f63ca948599248812a743b7520876e6fff4d4ae82d52b2de2d6b3981b2fdc347b529006f5783bd2d478422f26c7d92e78d42c9afe")
srcmesh_npm_pin("tree-sitter-luau" "1.2.0"
  "sha512-2LBeROsknOCLzryCFyqTgZ6AXiEl4U0/f32ILn7BQWCPABVtNwNh9U+MDnSUrGJRNvFicrfh+KcVRyKtG0ZEuQ=="
  "d8b05e44eb249ce08bcebc82172a93819e805e2125e14d3f7f7d882e7ec141608f00156d370361f54f8c0e7494ac625136f16272b7e1f8a7154722ad1b4644b9")
srcmesh_npm_pin("tree-sitter-pascal" "0.0.1"
  "sha512-GV2xnNuwAyM9wSJpsBekqFGKpBO90WnbO/tvwzJYX6SwKoTLdQ0Mg9HeoAiUUtLi3VNjUmtsAAfj2YN3KlH0gA=="
  "195db19cdbb003233dc12269b017a4a8518aa413bdd169db3bfb6fc332585fa4b02a84cb750d0c83d1dea0089452d2e2dd5363526b6c0007e3d983772a51f480")
srcmesh_npm_pin("@tree-sitter-grammars/tree-sitter-svelte" "1.0.2"
  "sha512-akTvS9ClVhKDf5GtYgcTdPEssMd5TAC/f+TW3nKazVwAmuzUOOHyXz6L2soBF80NmpYhKy4oBBfoba5Yfq10lg=="
  "6a44ef4bd0a55612837f91ad62071374f12cb0c7794c00bf7fe4d6de729acd5c009aecd438e1f25f3e8bdaca0117cd0d9a96212b2e280417e86dae587ead7496")
