% Run with the address space limited (see tests/CMakeLists.txt), so that
% the host cannot give a large call its workspace: both plug-ins end with
% their own identifier, having drawn nothing, and the session goes on exact.

%!function b = bits(x)
%!  b = typecast(x(:), 'uint64');
%!endfunction

%!test
%! clear spherefill;
%! n = 5e6;
%! try
%!   spherefill(ones(n, 1), 200, 0);
%!   error('the fill of %d spheres got its memory', n);
%! catch e
%!   assert(e.identifier, 'spherefill:outOfMemory');
%! end
%! % No draw was made: the next fill is a freshly loaded plug-in's first.
%! E = [1; 2; 1.5; 0.5; 1];
%! A = spherefill(E, 6, 0.1);
%! assert(bits(A), bits(reference_fill(E, 6, 0.1)));
%! Q = [200 * rand(n, 3), 0.5 * ones(n, 1)];
%! try
%!   gapsum(Q, 1);
%!   error('the sum of %d rows got its memory', n);
%! catch e
%!   assert(e.identifier, 'gapsum:outOfMemory');
%! end
%! clear Q;
%! assert(bits(gapsum(A, 0.3)), bits(reference_gapsum(A, 0.3)));
