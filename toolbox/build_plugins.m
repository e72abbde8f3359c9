function build_plugins(outdir)
% BUILD_PLUGINS  Build the spherefill and gapsum plug-ins from source.
%   BUILD_PLUGINS() builds both plug-ins with the host's own mex command into
%   the folder that holds this script; BUILD_PLUGINS(OUTDIR) builds them into
%   OUTDIR. Runs in MATLAB (with a supported C++17 compiler set up through
%   `mex -setup C++`) and in GNU Octave (with mkoctfile, from liboctave-dev).
%
%   Every file is compiled with strict IEEE arithmetic: no fused multiply-add
%   and no fast-math, so the results are the same bits on every machine.

  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end

  % Each plug-in: its name, its source folder, its source files and the
  % sub-folders of its source folder that hold headers. The
  % files for AVX2 and AVX-512 compile to the plain loop alone where the
  % compiler or processor has no such paths; the choice among them is made
  % at run time on the user's CPU.
  plugins = {
    'spherefill', 'spherefill', {'spherefill_mex.cpp', 'fill_plan.cpp', 'fill_spheres.cpp', 'map_switch.cpp', ...
                                 fullfile('kernels', 'fill_spheres_plain.cpp'), ...
                                 fullfile('kernels', 'fill_spheres_avx2.cpp'), ...
                                 fullfile('kernels', 'fill_spheres_avx512.cpp'), ...
                                 fullfile('map', 'dead_blocks.cpp'), fullfile('map', 'dead_blocks_avx512.cpp'), ...
                                 fullfile('attempts', 'grid_fill.cpp'), fullfile('attempts', 'look_ahead.cpp'), ...
                                 fullfile('generator', 'pcg15.cpp'), fullfile('generator', 'pcg15_avx512.cpp')}, ...
                                {'kernels', 'map', 'attempts', 'generator'}
    'gapsum',     'gapsum',     {'gapsum_mex.cpp', 'sum_plan.cpp', 'sum_gap_cubes.cpp', ...
                                 'sum_gap_cubes_plain.cpp', 'sum_gap_cubes_avx2.cpp', 'sum_gap_cubes_avx512.cpp'}, ...
                                {}
  };
  includes = {['-I' fullfile(root, 'common')], ['-I' fullfile(root, 'cpu')], ['-I' fullfile(root, 'grid')], ...
              ['-I' fullfile(root, 'host')]};
  shared = {fullfile(root, 'cpu', 'simd_path.cpp'), fullfile(root, 'grid', 'workspace.cpp'), ...
            fullfile(root, 'grid', 'search_mode.cpp'), fullfile(root, 'grid', 'grid_geometry.cpp'), ...
            fullfile(root, 'grid', 'cell_grid.cpp'), fullfile(root, 'grid', 'sorted_cells.cpp')};

  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  for k = 1:size(plugins, 1)
    name = plugins{k, 1};
    srcdir = fullfile(root, plugins{k, 2});
    sources = [cellfun(@(f) fullfile(srcdir, f), plugins{k, 3}, 'UniformOutput', false), shared];
    subdirs = cellfun(@(d) ['-I' fullfile(srcdir, d)], plugins{k, 4}, 'UniformOutput', false);
    args = [includes, {['-I' srcdir]}, subdirs, sources];
    % Each host's Ctrl-C: Octave's signal flag, MATLAB's libut.
    if isOctave
      octinclude = ['-I' strtrim(mkoctfile('-p', 'OCTINCLUDEDIR'))];
      build_in_octave(name, outdir, [args, {octinclude, fullfile(root, 'host', 'interrupt_octave.cpp')}]);
    else
      build_in_matlab(name, outdir, [args, {fullfile(root, 'host', 'interrupt_matlab.cpp'), '-lut'}]);
    end
    fprintf('built %s\n', fullfile(outdir, name));
  end
end

function build_in_octave(name, outdir, args)
  % mkoctfile takes its compiler flags from the environment.
  flags = [' -std=c++17 ' strjoin(gcc_strict_flags(), ' ') ' -fvisibility=hidden'];
  if ~isempty(strfind(mkoctfile('-p', 'CXX'), 'g++'))
    flags = [flags ' -fno-gnu-unique'];  % lets `clear NAME` really unload it
  end
  % 32-bit x86 computes in x87 registers unless told to use SSE2.
  if ~isempty(regexp(mkoctfile('-p', 'CANONICAL_HOST_TYPE'), '^i[3-6]86', 'once'))
    flags = [flags ' -msse2 -mfpmath=sse'];
  end
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) flags]);
  cleanup = onCleanup(@() restore_env('CXXFLAGS', saved));
  mex('-o', fullfile(outdir, [name '.mex']), args{:});
end

function build_in_matlab(name, outdir, args)
  % -compatibleArrayDims: the 32-bit dimension interface the gateways are written for.
  % On Windows the compiler is Visual C++ (COMPFLAGS) or MinGW-w64 (CXXFLAGS).
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if ispc && (isempty(compiler) || isempty(strfind(lower(compiler(1).ShortName), 'mingw')))
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    gcc = [{'-std=c++17'}, gcc_strict_flags()];
    if any(strcmp(computer('arch'), {'glnx86', 'win32'}))
      gcc = [gcc, {'-msse2', '-mfpmath=sse'}];  % not the x87 registers
    end
    flags = {['CXXFLAGS=$CXXFLAGS ' strjoin(gcc, ' ') ' -fvisibility=hidden']};
  end
  mex('-compatibleArrayDims', flags{:}, '-outdir', outdir, '-output', name, args{:});
end

function flags = gcc_strict_flags()
  % GCC and Clang: round every operation by itself, with no fused
  % multiply-add and no fast-math.
  flags = {'-ffp-contract=off', '-fno-fast-math'};
end

function restore_env(variable, value)
  if isempty(value)
    unsetenv(variable);
  else
    setenv(variable, value);
  end
end
