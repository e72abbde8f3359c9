% Help for both plug-ins comes from the files beside them.

%!test
%! for name = {'spherefill', 'gapsum'}
%!   text = evalc(['help ' name{1}]);
%!   assert(~isempty(strfind(text, [upper(name{1}) '(']) ), ['no usage in help ' name{1}]);
%!   assert(~isempty(strfind(which(name{1}), '.mex')), ['help file shadows the ' name{1} ' plug-in']);
%! end

%!test
%! % A user who searches for packings finds both, and the help says how far
%! % a cube can be filled and how to check for overlaps.
%! found = lookfor('packing');
%! assert(any(strcmp(found, 'spherefill')) && any(strcmp(found, 'gapsum')), strjoin(found, ', '));
%! text = evalc('help spherefill');
%! assert(~isempty(strfind(text, 'about 0.38')), 'help spherefill names no limit');
%! assert(~isempty(strfind(text, 'gapsum(P, 0)')), 'help spherefill shows no overlap check');
%! assert(~isempty(strfind(evalc('help gapsum'), 'GAPSUM(P, 0)')), 'help gapsum shows no overlap check');

%!test
%! % Without the compiled plug-ins, the help files say how to build them.
%! here = fileparts(which('help_test.m'));
%! toolbox = fullfile(here, '..', '..', 'toolbox');
%! built = fileparts(which('spherefill'));
%! rmpath(built);
%! addpath(toolbox);
%! unwind_protect
%!   clear spherefill gapsum
%!   try
%!     spherefill(1, 1, 0);
%!     error('test:noError', 'no error raised');
%!   catch err
%!     assert(err.identifier, 'spherefill:notBuilt');
%!   end
%!   try
%!     gapsum(zeros(2, 4), 1);
%!     error('test:noError', 'no error raised');
%!   catch err
%!     assert(err.identifier, 'gapsum:notBuilt');
%!   end
%! unwind_protect_cleanup
%!   rmpath(toolbox);
%!   addpath(built);
%!   clear spherefill gapsum
%! end_unwind_protect
